// Running the host program vexhost in the tests of tools/: to its end (RunHost), or in the
// background while the test watches its output and signals it (CHostProcess).
#pragma once

#include "platform/Tick.h"
#include "support/ProgramRun.h"
#include "tools/platform/Readiness.h"
#include "tools/platform/posix/ChildProcess.h"

#include <string>
#include <vector>

namespace hostrun {

constexpr uint32_t kQuickMs = 20000;
// A phone is found about three seconds after the start (with the port from the registry about
// six); the demo takes about fifteen.
constexpr uint32_t kPhoneMs = 30000;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPort = 3;
constexpr int kExitSigint = 130;
constexpr int kExitSigterm = 143;

inline ProgramRun RunHost(const std::vector<std::string>& args, uint32_t timeoutMs = kQuickMs,
                          const std::vector<std::string>& env = {}) {
    return RunProgram(BinPath("vexhost"), args, timeoutMs, env);
}

inline std::string Describe(const ProgramRun& run) {
    return "exit " + std::to_string(run.exitCode) + (run.timedOut ? " (timed out)" : "") +
           "\n--- stdout\n" + run.output + "--- stderr\n" + run.errors;
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// vexhost in the background: its output is collected while the test waits for a text in it.
class CHostProcess {
public:
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        std::string error;
        const bool started = m_child.Start(BinPath("vexhost"), args, env, error);
        m_run.errors = error;
        m_child.CloseInput();
        return started;
    }

    // True once part is in the standard output (or, with errors, standard error).
    bool WaitForText(const std::string& part, uint32_t timeoutMs, bool inErrors = false) {
        const uint32_t start = GetTickCount();
        for (;;) {
            if (Contains(inErrors ? m_run.errors : m_run.output, part)) {
                return true;
            }
            const uint32_t waited = GetTickCount() - start;
            if (waited >= timeoutMs || !ReadSomeOutput(timeoutMs - waited)) {
                return Contains(inErrors ? m_run.errors : m_run.output, part);
            }
        }
    }

    bool Signal(int signal) { return m_child.Signal(signal); }

    // Waits for the end, collecting the rest of the output; the run as RunHost gives it.
    ProgramRun Finish(uint32_t timeoutMs) {
        const uint32_t start = GetTickCount();
        while (GetTickCount() - start < timeoutMs && ReadSomeOutput(timeoutMs)) {
        }
        m_run.exitCode = m_child.Wait(timeoutMs);
        if (m_run.exitCode == CChildProcess::kStillRunning) {
            m_run.timedOut = true;
            m_run.exitCode = m_child.Stop(1000);
        }
        return m_run;
    }

private:
    // Reads what is there within timeoutMs; false once both streams have ended.
    bool ReadSomeOutput(uint32_t timeoutMs) {
        ReadinessEntry entries[2];
        int* fds[2] = {&m_outputFd, &m_errorFd};
        std::string* texts[2] = {&m_run.output, &m_run.errors};
        if (m_outputFd == kUnset) {
            m_outputFd = m_child.OutputFd();
            m_errorFd = m_child.ErrorFd();
        }
        if (m_outputFd < 0 && m_errorFd < 0) {
            return false;
        }
        for (size_t i = 0; i < 2; ++i) {
            entries[i].fd = *fds[i];
            entries[i].wantRead = *fds[i] >= 0;
        }
        WaitForReadiness(entries, 2, static_cast<int64_t>(timeoutMs) * 1000);
        for (size_t i = 0; i < 2; ++i) {
            if (*fds[i] < 0 || !(entries[i].readable || entries[i].hungUp)) {
                continue;
            }
            uint8_t buffer[4096];
            const TransferResult got = ReadSome(*fds[i], buffer, sizeof buffer);
            if (got.state == TransferState::Done) {
                texts[i]->append(reinterpret_cast<const char*>(buffer), got.count);
            } else if (got.state != TransferState::WouldBlock) {
                *fds[i] = -1;
            }
        }
        return true;
    }

    static constexpr int kUnset = -2;
    CChildProcess m_child;
    ProgramRun m_run;
    int m_outputFd = kUnset;
    int m_errorFd = kUnset;
};

} // namespace hostrun
