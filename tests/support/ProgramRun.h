// Runs a program to its end, as a separate process, and keeps what it wrote:
//
//   const ProgramRun run = RunProgram(BinPath("vexhost"), {"maps"}, 10000);
//   EXPECT_EQ(run.exitCode, 0) << run.errors;
//
// Standard input is closed at once; standard output and error are read while the program
// runs, so it never stalls on a full pipe. A program still running at the time-out is killed
// and reported as timed out.
#pragma once

#include "platform/Tick.h"
#include "tools/platform/Descriptor.h"
#include "tools/platform/Readiness.h"
#include "tools/platform/posix/ChildProcess.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

struct ProgramRun {
    int exitCode = -1; // 128 + the signal when one ended it
    bool timedOut = false;
    std::string output; // standard output
    std::string errors; // standard error, or why the program could not start
};

// $VEX_TEST_BIN_DIR/name
inline std::string BinPath(const std::string& name) {
    const char* dir = std::getenv("VEX_TEST_BIN_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                             uint32_t timeoutMs, const std::vector<std::string>& env = {}) {
    constexpr size_t kStreams = 2;
    constexpr uint32_t kKillGraceMs = 1000;
    ProgramRun run;
    CChildProcess child;
    if (!child.Start(program, args, env, run.errors)) {
        return run;
    }
    child.CloseInput();
    ReadinessEntry entries[kStreams];
    entries[0].fd = child.OutputFd();
    entries[1].fd = child.ErrorFd();
    std::string* texts[kStreams] = {&run.output, &run.errors};
    const uint32_t start = GetTickCount();
    while (entries[0].fd >= 0 || entries[1].fd >= 0) {
        const uint32_t waited = GetTickCount() - start;
        if (waited >= timeoutMs) {
            run.timedOut = true;
            child.Stop(kKillGraceMs);
            break;
        }
        for (ReadinessEntry& entry : entries) {
            entry.wantRead = entry.fd >= 0;
        }
        WaitForReadiness(entries, kStreams, static_cast<int64_t>(timeoutMs - waited) * 1000);
        for (size_t stream = 0; stream < kStreams; ++stream) {
            if (entries[stream].fd < 0 || !(entries[stream].readable || entries[stream].hungUp)) {
                continue;
            }
            uint8_t buffer[4096];
            const TransferResult got = ReadSome(entries[stream].fd, buffer, sizeof buffer);
            if (got.state == TransferState::Done) {
                texts[stream]->append(reinterpret_cast<const char*>(buffer), got.count);
            } else if (got.state != TransferState::WouldBlock) {
                entries[stream].fd = -1;
            }
        }
    }
    const uint32_t waited = GetTickCount() - start;
    run.exitCode = child.Wait(waited < timeoutMs ? timeoutMs - waited : kKillGraceMs);
    if (run.exitCode == CChildProcess::kStillRunning) {
        run.timedOut = true;
        run.exitCode = child.Stop(kKillGraceMs);
    }
    return run;
}
