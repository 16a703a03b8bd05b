#include "tools/platform/Descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

void CDescriptor::Close() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

bool SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool SetBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

namespace {

// -1, with errno and the failure (when asked for) set to the failed call.
int RefuseOutputFile(SystemFailure* failure, const SystemFailure& failed) {
    if (failure != nullptr) {
        *failure = failed;
    }
    errno = failed.code;
    return -1;
}

TransferResult Classify(ssize_t moved, bool reading) {
    if (moved > 0) {
        return {TransferState::Done, static_cast<size_t>(moved)};
    }
    if (moved == 0) {
        return {reading ? TransferState::Ended : TransferState::WouldBlock, 0};
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return {TransferState::WouldBlock, 0};
    }
    if (errno == EIO || errno == EPIPE || errno == ECONNRESET) {
        return {TransferState::Ended, 0};
    }
    return {TransferState::Failed, 0};
}

} // namespace

TransferResult ReadSome(int fd, uint8_t* buffer, size_t count) {
    ssize_t got = 0;
    do {
        got = read(fd, buffer, count);
    } while (got < 0 && errno == EINTR);
    return Classify(got, true);
}

TransferResult WriteSome(int fd, const uint8_t* data, size_t count) {
    ssize_t put = 0;
    do {
        put = write(fd, data, count);
    } while (put < 0 && errno == EINTR);
    return Classify(put, false);
}

bool WriteAll(int fd, const std::string& text) {
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    size_t done = 0;
    while (done < text.size()) {
        const TransferResult result = WriteSome(fd, data + done, text.size() - done);
        if (result.state == TransferState::Done) {
            done += result.count;
        } else if (result.state == TransferState::WouldBlock) {
            pollfd entry{fd, POLLOUT, 0};
            poll(&entry, 1, -1);
        } else {
            return false;
        }
    }
    return true;
}

// Opened without waiting, so that a FIFO nobody reads fails (ENXIO) instead of holding the
// program; the descriptor is made blocking again for the writes. Only a regular file is emptied.
int OpenOutputFile(const std::string& path, SystemFailure* failure) {
    CDescriptor file(
        open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
    if (!file.IsOpen()) {
        return RefuseOutputFile(failure, LastSystemFailure("open"));
    }
    struct stat opened {};
    struct stat named {};
    if (fstat(file.Get(), &opened) != 0) {
        return RefuseOutputFile(failure, LastSystemFailure("fstat"));
    }
    const bool throughLink = lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
    if (throughLink && !S_ISREG(opened.st_mode)) {
        return RefuseOutputFile(failure, SystemFailure{nullptr, EINVAL});
    }
    if (S_ISREG(opened.st_mode) && ftruncate(file.Get(), 0) != 0) {
        return RefuseOutputFile(failure, LastSystemFailure("ftruncate"));
    }
    if (!SetBlocking(file.Get())) {
        return RefuseOutputFile(failure, LastSystemFailure("fcntl"));
    }
    return file.Release();
}
