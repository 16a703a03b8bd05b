#include "tools/platform/Descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

// The runtime's file numbers. Their transfers block: there is no non-blocking mode here, and
// the host's loops wait for wake objects instead (Readiness.cpp).
void CDescriptor::Close() {
    if (m_fd >= 0) {
        _close(m_fd);
        m_fd = -1;
    }
}

bool SetNonBlocking(int /*fd*/) {
    return false;
}

bool SetBlocking(int fd) {
    return fd >= 0;
}

namespace {

TransferResult Classify(int moved, bool reading) {
    if (moved > 0) {
        return {TransferState::Done, static_cast<size_t>(moved)};
    }
    if (moved == 0) {
        return {reading ? TransferState::Ended : TransferState::Failed, 0};
    }
    return {errno == EPIPE ? TransferState::Ended : TransferState::Failed, 0};
}

// One call moves at most this much, as the runtime counts in unsigned int.
unsigned Chunk(size_t count) {
    constexpr size_t kMaxChunk = 1u << 30;
    return static_cast<unsigned>(count < kMaxChunk ? count : kMaxChunk);
}

} // namespace

TransferResult ReadSome(int fd, uint8_t* buffer, size_t count) {
    return Classify(_read(fd, buffer, Chunk(count)), true);
}

TransferResult WriteSome(int fd, const uint8_t* data, size_t count) {
    return Classify(_write(fd, data, Chunk(count)), false);
}

bool WriteAll(int fd, const std::string& text) {
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    size_t done = 0;
    while (done < text.size()) {
        const TransferResult result = WriteSome(fd, data + done, text.size() - done);
        if (result.state != TransferState::Done) {
            return false;
        }
        done += result.count;
    }
    return true;
}

int OpenOutputFile(const std::string& path, SystemFailure* failure) {
    const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
    // The runtime keeps the system's own code of the failed open beside errno.
    if (fd < 0 && failure != nullptr) {
        *failure = SystemFailure{"_open", static_cast<int>(_doserrno)};
    }
    return fd;
}
