// The phone link of the Windows build under wine, measured by the code that measures the Linux
// build (bench/measure): the link on the COM port that the prefix maps to the Linux vexphone,
// with the per-fragment times taken from its frames. Prints the tables of the Linux linkbench
// under the same titles; nothing is asserted. scripts/wine-bench.sh starts the phone each mode
// needs and runs this beside the Linux benchmarks.
//
//   wine_link_bench.exe send|receive|paced [--quick]
//     send:    sending as fast as the line takes it (the phone takes the messages in)
//     receive: receiving the phone's echo of each message
//     paced:   sending with the phone taking the wire time of 115200 baud 8N1
#include "bench/measure/LinkRuns.h"
#include "tests/win32/WineSetting.h"

#include <cstdio>
#include <cstring>

namespace {

enum class Mode { Send, Receive, Paced, Unknown };

Mode ModeOf(const char* word) {
    for (const auto& [name, mode] : {std::pair<const char*, Mode>{"send", Mode::Send},
                                     {"receive", Mode::Receive},
                                     {"paced", Mode::Paced}}) {
        if (std::strcmp(word, name) == 0) {
            return mode;
        }
    }
    return Mode::Unknown;
}

bool RunMode(bench::CLinkRunner& runner, Mode mode, const bench::LinkRunSets& runs) {
    constexpr double kNoPingPong = 0;
    switch (mode) {
    case Mode::Send:
        return bench::SendRuns(runner, bench::SendingTitle(false), runs.sending, false,
                               kNoPingPong);
    case Mode::Receive:
        return bench::ReceiveRuns(runner, runs.receiving, kNoPingPong);
    case Mode::Paced:
        return bench::SendRuns(runner, bench::SendingTitle(true), runs.paced, true, kNoPingPong);
    case Mode::Unknown:
        break;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const Mode mode = argc > 1 ? ModeOf(argv[1]) : Mode::Unknown;
    const bool quick = argc > 2 && std::strcmp(argv[2], "--quick") == 0;
    if (mode == Mode::Unknown) {
        std::fprintf(stderr, "usage: wine_link_bench.exe send|receive|paced [--quick]\n");
        return 2;
    }
    bench::CLinkRunner runner;
    const bool ok =
        runner.Open(WineSetting::PhonePort()) && RunMode(runner, mode, bench::LinkRunsOf(quick));
    std::fflush(stdout);
    return ok ? 0 : 1;
}
