/*
 * Reads a named pipe on its own thread and hands each complete line to a sink, optionally copying
 * the raw bytes to a file. Create must come first, then Start; Join waits up to 30 s for the
 * reader, which ends when the pipe ends or fails.
 */
#include "bench/soak/ReportPipe.h"

#include "tools/platform/Readiness.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace soak {

namespace {
constexpr size_t kReadChunk = 64 * 1024;
constexpr uint32_t kJoinTimeoutMs = 30000;
} // namespace

CReportPipe::~CReportPipe() {
    Join();
    // The path is set only after mkfifo has made or found the pipe, so a failed Create removes
    // nothing.
    if (!m_path.empty()) {
        unlink(m_path.c_str());
    }
}

bool CReportPipe::Create(const std::string& path, const std::string& copyPath) {
    if (!copyPath.empty()) {
        m_copy = CDescriptor(OpenOutputFile(copyPath));
        if (!m_copy.IsOpen()) {
            return false;
        }
    }
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
        return false;
    }
    m_path = path;
    m_fd = CDescriptor(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return m_fd.IsOpen();
}

bool CReportPipe::Start(LineSink sink) {
    m_sink = std::move(sink);
    return m_reader.Start([this] { Read(); });
}

void CReportPipe::Join() {
    if (m_reader.IsRunning()) {
        m_reader.Join(kJoinTimeoutMs);
    }
}

void CReportPipe::Read() {
    std::array<uint8_t, kReadChunk> chunk{};
    std::string partial;
    for (;;) {
        ReadinessEntry entry{m_fd.Get(), true, false};
        if (WaitForReadiness(&entry, 1, kWaitForever) < 0) {
            return;
        }
        const TransferResult read = ReadSome(m_fd.Get(), chunk.data(), chunk.size());
        if (read.state == TransferState::Ended || read.state == TransferState::Failed) {
            return;
        }
        // Nothing was read although the wait returned, so wait again.
        if (read.state != TransferState::Done) {
            continue;
        }
        if (m_copy.IsOpen()) {
            WriteAll(m_copy.Get(),
                     std::string(reinterpret_cast<const char*>(chunk.data()), read.count));
        }
        size_t start = 0;
        for (size_t i = 0; i < read.count; ++i) {
            if (chunk[i] != '\n') {
                continue;
            }
            partial.append(reinterpret_cast<const char*>(chunk.data()) + start, i - start);
            m_sink(partial);
            partial.clear();
            start = i + 1;
        }
        // The unfinished tail waits for the next chunk: "ab\ncd" then "e\n" gives the lines "ab"
        // and "cde".
        partial.append(reinterpret_cast<const char*>(chunk.data()) + start, read.count - start);
    }
}

} // namespace soak
