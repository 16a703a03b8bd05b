#include "bench/farm/FarmHosts.h"

#include "bench/farm/FarmProtocol.h"
#include "tools/platform/ExecutablePath.h"
#include "tools/platform/Readiness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

namespace farm {

namespace {

constexpr uint32_t kKillGraceMs = 1000; // after SIGTERM, which ends a host at once
constexpr size_t kReadChunk = 4096;

std::string HostFailure(size_t number, const std::string& what) {
    return "host " + std::to_string(number) + ": " + what;
}

} // namespace

std::string Printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
    }
    return out;
}

CFarmHost::~CFarmHost() {
    Stop(0);
}

bool CFarmHost::Start(const std::string& home, uint32_t port, std::string& error) {
    return m_child.Start(ExecutableDirectory() + "/farmhost", {"--port", std::to_string(port)},
                         {"VEX_HOME=" + home}, error);
}

int CFarmHost::Stop(uint32_t graceMs) {
    if (!m_child.IsRunning()) {
        return m_child.ExitStatus();
    }
    RequestStop();
    const int status = m_child.Wait(graceMs);
    return status != CChildProcess::kStillRunning ? status : m_child.Stop(kKillGraceMs);
}

void CFarmHost::Read(int fd) {
    uint8_t buffer[kReadChunk];
    const TransferResult result = ReadSome(fd, buffer, sizeof buffer);
    if (result.state == TransferState::WouldBlock) {
        return;
    }
    if (result.state != TransferState::Done || result.count == 0) {
        m_state.ended = m_state.ended || fd == OutputFd();
        return;
    }
    const std::string text(reinterpret_cast<const char*>(buffer), result.count);
    if (fd == ErrorFd()) {
        m_state.error += text;
        return;
    }
    m_partial += text;
    for (size_t end = m_partial.find('\n'); end != std::string::npos; end = m_partial.find('\n')) {
        TakeLine(m_partial.substr(0, end));
        m_partial.erase(0, end + 1);
    }
}

void CFarmHost::TakeLine(const std::string& line) {
    std::istringstream words(line);
    std::string word;
    double micros = 0;
    words >> word;
    SentFigures sent;
    IdleFigures idle;
    if (word == kErrorReply) {
        m_state.error += line.substr(word.size()) + "\n";
    } else if (ReadSentReply(line, sent)) {
        m_state.sent.push_back(sent);
    } else if (ReadIdleReply(line, idle)) {
        m_state.idle.push_back(idle);
    } else if (!(words >> micros)) {
        m_state.error += "a line out of place: " + line + "\n";
    } else if (word == kInitializeEvent) {
        m_state.initializeMicros = micros;
    } else if (word == kAddedEvent) {
        m_state.addedMicros.push_back(micros);
    } else if (word == kRemovedEvent) {
        m_state.removedMicros.push_back(micros);
    } else if (word == kClosedEvent) {
        m_state.closedMicros.push_back(micros);
    }
}

bool CFarmHosts::Start(const std::vector<std::string>& homes, uint32_t port, std::string& error) {
    for (const std::string& home : homes) {
        m_hosts.push_back(std::make_unique<CFarmHost>());
        if (!m_hosts.back()->Start(home, port, error)) {
            error = HostFailure(m_hosts.size(), error);
            return false;
        }
    }
    return true;
}

bool CFarmHosts::CommandAll(const std::string& line) {
    for (const auto& host : m_hosts) {
        if (!host->Command(line)) {
            return false;
        }
    }
    return true;
}

bool CFarmHosts::ReadReady(uint32_t timeoutMs) {
    std::vector<ReadinessEntry> entries;
    for (const auto& host : m_hosts) {
        for (const int fd : {host->OutputFd(), host->ErrorFd()}) {
            ReadinessEntry entry;
            entry.fd = fd;
            entry.wantRead = true;
            entries.push_back(entry);
        }
    }
    ReadinessEntry stop;
    stop.fd = m_stop.ReadFd();
    stop.wantRead = true;
    entries.push_back(stop);
    if (WaitForReadiness(entries.data(), entries.size(), int64_t{timeoutMs} * 1000) < 0) {
        return false;
    }
    for (size_t i = 0; i + 1 < entries.size(); ++i) {
        if (entries[i].readable || entries[i].hungUp) {
            m_hosts[i / 2]->Read(entries[i].fd);
        }
    }
    return !(entries.back().readable);
}

bool CFarmHosts::CheckHosts(const Done& done, bool& allDone, std::string& error) const {
    allDone = true;
    for (size_t i = 0; i < m_hosts.size(); ++i) {
        const HostState& state = m_hosts[i]->State();
        if (state.ended || !state.error.empty()) {
            error = HostFailure(i + 1, state.ended ? "it ended. " : "it failed. ") +
                    Printable(state.error);
            return false;
        }
        allDone = allDone && done(state);
    }
    return true;
}

CFarmHosts::Wait CFarmHosts::WaitForAll(const Done& done, uint32_t timeoutMs, std::string& error) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        bool allDone = false;
        if (!CheckHosts(done, allDone, error)) {
            return Wait::Failed;
        }
        if (allDone) {
            return Wait::Done;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            error = "timed out";
            return Wait::TimedOut;
        }
        if (!ReadReady(static_cast<uint32_t>(left.count()))) {
            error = "stopped";
            return Wait::Failed;
        }
    }
}

bool CFarmHosts::StopAll(uint32_t graceMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(graceMs);
    for (const auto& host : m_hosts) {
        host->RequestStop(); // all at once: their modules stop side by side
    }
    bool clean = true;
    for (const auto& host : m_hosts) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(deadline - Clock::now(), Clock::duration::zero()));
        clean = host->Stop(static_cast<uint32_t>(left.count())) == 0 && clean;
    }
    m_hosts.clear();
    return clean;
}

} // namespace farm
