#include "tools/vexhost/PhoneRunner.h"

#include "platform/Event.h"
#include "tools/platform/Descriptor.h"
#include "tools/platform/Readiness.h"
#include "tools/vexhost/ExitCodes.h"

namespace {

constexpr const char* kReadyPrefix = "READY ";
constexpr size_t kReadChunk = 4096;
constexpr size_t kStreams = 2; // standard output, standard error

} // namespace

void CPhoneRunner::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
    std::string error;
    // The child has to be started first, because the thread takes its descriptors as soon as it
    // runs.
    if (!m_child.Start(program, args, env, error)) {
        Fail(kExitFailure, error);
    }
    if (!m_reader.Start([this] { ReadLines(); })) {
        // Without the thread nobody would read the child's output, so the child is ended before
        // the command fails.
        m_child.Stop(0);
        Fail(kExitFailure, "cannot start the thread that reads the phone's report");
    }
}

int CPhoneRunner::Stop(uint32_t timeoutMs) {
    if (m_child.IsRunning()) {
        // The result is not needed: if the command cannot be written, the wait below runs out and
        // the child is stopped the harder way.
        Command("quit");
        if (m_child.Wait(timeoutMs) == CChildProcess::kStillRunning) {
            m_child.Stop(timeoutMs);
        }
    }
    m_child.CloseInput();
    // The child is gone, so its output ends and the reader with it.
    m_reader.Join(INFINITE);
    return m_child.ExitStatus();
}

void CPhoneRunner::ReadLines() {
    ReadinessEntry entries[kStreams];
    entries[0].fd = m_child.OutputFd();
    entries[1].fd = m_child.ErrorFd();
    std::string partial[kStreams];
    uint8_t buffer[kReadChunk];
    // A descriptor of -1 marks a stream that is finished, and the loop runs until both are. One
    // stream can end while the other is still read.
    while (entries[0].fd >= 0 || entries[1].fd >= 0) {
        for (ReadinessEntry& entry : entries) {
            entry.wantRead = entry.fd >= 0;
        }
        if (WaitForReadiness(entries, kStreams, kWaitForever) < 0) {
            break;
        }
        for (size_t stream = 0; stream < kStreams; ++stream) {
            // A hang-up also leads to a read, since output written before it may still be waiting;
            // the end is noticed by the read itself.
            if (entries[stream].fd < 0 || !(entries[stream].readable || entries[stream].hungUp)) {
                continue;
            }
            const TransferResult got = ReadSome(entries[stream].fd, buffer, sizeof buffer);
            if (got.state == TransferState::WouldBlock) {
                continue;
            }
            if (got.state != TransferState::Done) {
                entries[stream].fd = -1; // ignored from now on
                continue;
            }
            partial[stream].append(reinterpret_cast<const char*>(buffer), got.count);
            // A read can bring several lines or a part of one. If REA comes first and DY /dev/x
            // with its newline later, the rest kept per stream joins them into one line.
            for (size_t end; (end = partial[stream].find('\n')) != std::string::npos;) {
                TakeLine(partial[stream].substr(0, end), stream == 1);
                partial[stream].erase(0, end + 1);
            }
        }
    }
    // Added on every way out of the loop, also after a failed wait, so whoever follows the log
    // learns that no more lines will come.
    PhoneLine ended;
    ended.kind = PhoneLine::Kind::Ended;
    m_log.Add(std::move(ended));
}

void CPhoneRunner::TakeLine(const std::string& line, bool fromErrors) {
    PhoneLine taken;
    taken.text = line;
    // Standard error is sorted out first, so text there is never taken for a ready line or an
    // event, whatever it looks like.
    if (fromErrors) {
        taken.kind = PhoneLine::Kind::Error;
    } else if (line.rfind(kReadyPrefix, 0) == 0) {
        taken.kind = PhoneLine::Kind::Ready;
        // READY /dev/pts/3 leaves /dev/pts/3 as the text. A line that is neither this nor an
        // object with an event field stays Other and keeps its full text.
        taken.text = line.substr(std::char_traits<char>::length(kReadyPrefix));
    } else if (std::optional<CReportLine> event = CReportLine::Parse(line);
               event && event->Has("event")) {
        taken.kind = PhoneLine::Kind::Event;
        taken.event = std::move(*event);
    }
    m_log.Add(std::move(taken));
}
