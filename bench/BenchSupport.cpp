#include "bench/BenchSupport.h"

#include "platform/Event.h"
#include "platform/ProcessInfo.h"
#include "platform/Tick.h"
#include "tools/platform/Environment.h"
#include "tools/platform/ExecutablePath.h"
#include "tools/platform/Readiness.h"
#include "tools/platform/posix/ChildProcess.h"
#include "tools/platform/posix/ProcessUsage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace bench {

void UseOwnDirectory() {
    const std::string directory = ExecutableDirectory();
    // A variable that is set but empty still counts as set and is kept.
    if (std::getenv("VEX_TEST_BIN_DIR") == nullptr && !directory.empty()) {
        SetEnvironmentValue("VEX_TEST_BIN_DIR", directory);
    }
}

namespace {

// Collects output until the stream ends or fails, and returns what came so far in either case; the
// caller tells the two apart by the child's exit status.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        ReadinessEntry entry;
        entry.fd = fd;
        entry.wantRead = true;
        if (WaitForReadiness(&entry, 1, kWaitForever) < 0) {
            return text;
        }
        const TransferResult result =
            ReadSome(fd, reinterpret_cast<uint8_t*>(buffer), sizeof buffer);
        if (result.state == TransferState::Done) {
            // A WouldBlock result falls through both branches and goes back to waiting.
            text.append(buffer, result.count);
        } else if (result.state != TransferState::WouldBlock) {
            return text;
        }
    }
}

} // namespace

bool MeasureFloor(int rounds, std::vector<FloorFigure>& figures) {
    CChildProcess floor;
    std::string error;
    if (!floor.Start(ExecutableDirectory() + "/ptyfloor",
                     {"--figures", "--rounds", std::to_string(rounds)}, {}, error)) {
        std::fprintf(stderr, "the pseudo-terminal floor did not start: %s\n", error.c_str());
        return false;
    }
    // Drain the output before waiting: a child blocked on a full output channel would never exit,
    // and the wait has no time limit.
    std::istringstream lines(ReadAll(floor.OutputFd()));
    if (floor.Wait(INFINITE) != 0) {
        std::fprintf(stderr, "the pseudo-terminal floor failed\n");
        return false;
    }
    std::string word;
    FloorFigure figure;
    // For "floor send poll 12.3 15.0 20.1", word takes "floor" and the rest fills the figure. The
    // first line that does not parse ends the loop.
    while (lines >> word >> figure.direction >> figure.way >> figure.spread.median >>
           figure.spread.p90 >> figure.spread.p99) {
        figures.push_back(figure);
    }
    return !figures.empty();
}

double FloorMedian(const std::vector<FloorFigure>& figures, const std::string& direction,
                   const std::string& way) {
    for (const FloorFigure& figure : figures) {
        if (figure.direction == direction && figure.way == way) {
            return figure.spread.median;
        }
    }
    // A real round trip takes longer than 0, so callers can test for a missing figure.
    return 0;
}

uint32_t DetectionFixedWaitsMs(bool portSetBeforeStart) {
    constexpr uint32_t kWaitsAfterFirstSweep = 400 + 500 + 500 + 100 + 500;
    constexpr uint32_t kFirstWaitPortSet = 500;
    constexpr uint32_t kFirstWaitNoPort = 5000;
    return (portSetBeforeStart ? kFirstWaitPortSet : kFirstWaitNoPort) + kWaitsAfterFirstSweep;
}

double ProcessCpuMillisOver(unsigned seconds) {
    const double before = ProcessCpuMillis();
    Sleep(seconds * 1000);
    return ProcessCpuMillis() - before;
}

int ReadQuickOption(int argc, char** argv, const char* program, const char* help, bool& quick) {
    quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(help, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--quick") != 0) {
            std::fprintf(stderr, "%s: unknown option '%s' (see --help)\n", program, argv[i]);
            // Arguments are handled in order, so an unknown option before --help gives 2, not the
            // help.
            return 2;
        }
        quick = true;
    }
    return -1;
}

} // namespace bench
