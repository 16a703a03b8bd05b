// The phone link against the phone simulator on a pseudo-terminal, measured against the machine's
// own limit in the same run: the pseudo-terminal floor first, then sending and receiving as fast
// as the line takes them, sending with the simulator taking the wire time of 115200 baud 8N1,
// eight host threads sending at once, and an idle link with the phone attached.
#include "bench/BenchSupport.h"
#include "bench/MarkdownReport.h"
#include "bench/measure/LinkRuns.h"
#include "netserial/ServerProcess.h"
#include "platform/ComPortNames.h"
#include "support/PhoneProcess.h"
#include "support/TempStore.h"
#include "tools/platform/posix/ProcessUsage.h"

#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kPort = 3;
// The port mapped to a network serial server on loopback that serves kPort's line.
constexpr uint32_t kNetworkPort = 4;
constexpr uint8_t kMessageType = 0x40;
constexpr size_t kSendersAtOnce = 8;
constexpr size_t kSharedBodyBytes = 1000;
// Eight senders can save only one sender's turnaround at each message's end, a few per cent;
// the ratio spreads by a per cent or two between runs over forty rounds, and more over ten.
constexpr int kSharedRounds = 40;
constexpr int kQuickSharedRounds = 2;

const char* const kHelp = R"(linkbench: throughput of the phone link against the phone simulator

  linkbench [--quick] [--markdown FILE]

Runs, in one process and one run:
  - the pseudo-terminal floor (the ptyfloor program next to this one): two processes
    exchanging a 130-byte frame and a 10-byte answer, the machine's own limit;
  - sending (host to phone) and receiving (phone to host) as fast as the line takes them,
    with median, p90 and p99 of the per-fragment round trips and the ratio of the median to
    the floor's ping-pong; for sending also the time from the dispatch thread's read of an
    acknowledgement to the write of the next frame, and the wake-ups per fragment;
  - sending with the simulator taking the wire time of 115200 baud 8N1, with the ratio to the
    stop-and-wait limit, and to that limit plus one ping-pong a fragment (the simulated wire
    runs in series with the pseudo-terminal's own delivery);
  - eight host threads sending on one link at once, against one thread sending the same,
    the two taking turns round by round;
  - an idle open link with the phone attached: processor time and wake-ups;
  - sending again, unpaced and paced, through a network serial server on loopback, the port
    mapped to rfc2217://127.0.0.1:PORT: the tests' RFC 2217 server script (with Debian's
    python3-serial) serving the phone's pseudo-terminal, and the phone simulator serving its
    line itself (vexphone --rfc2217).
The simulator (vexphone) is taken from the directory of this program unless VEX_TEST_BIN_DIR
names another. --markdown FILE also keeps the run as a Markdown page in FILE, with the date,
the commit and the machine's load. --quick makes a shorter run; nothing is asserted, figures
are printed.
)";

// How the link reaches the phone.
enum class Route {
    Terminal,     // the phone's pseudo-terminal
    ScriptServer, // the tests' server script serving that pseudo-terminal
    PhoneServer,  // the phone's own network serial server
};

const char* RouteTitle(Route route) {
    switch (route) {
    case Route::ScriptServer:
        return ", through RFC 2217 on loopback (server script)";
    case Route::PhoneServer:
        return ", through RFC 2217 on loopback (the phone's own server)";
    case Route::Terminal:
        break;
    }
    return "";
}

// The timed link against a phone simulator of its own.
class CLinkBench {
public:
    // echo: the phone answers every message with the same message; else it takes them in.
    bool Start(bool paced, bool echo, Route route = Route::Terminal) {
        std::vector<std::string> args = {"--com", std::to_string(kPort), "--identity-delay", "0"};
        if (!echo) {
            args.push_back("--no-echo");
        }
        if (paced) {
            args.insert(args.end(), {"--pace", std::to_string(bench::kPacedBaud)});
        }
        if (route == Route::PhoneServer) {
            args.insert(args.end(), {"--rfc2217", "127.0.0.1:0"});
        }
        if (!m_phone.Start(args, {"VEX_HOME=" + m_store.Path()}, CPhoneProcess::Report::None) ||
            m_phone.WaitForReady().empty()) {
            std::fprintf(stderr, "linkbench: the phone simulator did not start\n");
            return false;
        }
        const bool script = route == Route::ScriptServer;
        if (script && !Serve()) {
            return false;
        }
        return m_runner.Open(script ? kNetworkPort : kPort);
    }

    ~CLinkBench() {
        m_runner.Close();
        m_phone.Stop();
        m_server.Stop();
    }

    bench::CLinkRunner& Runner() { return m_runner; }

private:
    bool Serve() {
        const std::string line = ComLinkTarget(ComLinkPath(kPort));
        if (!m_server.Start({"bridge", line}) ||
            symlink(m_server.Url().c_str(), ComLinkPath(kNetworkPort).c_str()) != 0) {
            std::fprintf(stderr, "linkbench: no network serial server: %s\n",
                         m_server.Error().c_str());
            return false;
        }
        return true;
    }
    CTempStore m_store{StoreLog::InTheStore};
    CPhoneProcess m_phone;
    CServerProcess m_server;
    bench::CLinkRunner m_runner{ProcessWakeUps};
};

bool RunSending(bool paced, const std::vector<bench::Run>& runs, double pingPong,
                Route route = Route::Terminal) {
    CLinkBench bench;
    return bench.Start(paced, false, route) &&
           bench::SendRuns(bench.Runner(), bench::SendingTitle(paced) + RouteTitle(route), runs,
                           paced, pingPong);
}

bool RunReceiving(const std::vector<bench::Run>& runs, double pingPong) {
    CLinkBench bench;
    return bench.Start(false, true) && bench::ReceiveRuns(bench.Runner(), runs, pingPong);
}

// Each sender's message times, from the call to its return (waiting for the others included).
bool SendFromThreads(CLinkBench& bench, size_t senders, int messagesEach,
                     std::vector<double>& messageMicros, double& wallMicros) {
    const std::vector<uint8_t> message = bench::LinkMessage(kMessageType, kSharedBodyBytes);
    std::vector<std::vector<double>> times(senders);
    std::vector<char> ok(senders, 1);
    const double start = bench::NowMicros();
    {
        std::vector<std::thread> threads;
        for (size_t s = 0; s < senders; ++s) {
            threads.emplace_back([&, s] {
                for (int i = 0; i < messagesEach && ok[s]; ++i) {
                    const double begin = bench::NowMicros();
                    ok[s] = bench.Runner().SendOne(message) ? 1 : 0;
                    times[s].push_back(bench::NowMicros() - begin);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    wallMicros = bench::NowMicros() - start;
    for (size_t s = 0; s < senders; ++s) {
        if (!ok[s]) {
            return false;
        }
        messageMicros.insert(messageMicros.end(), times[s].begin(), times[s].end());
    }
    return true;
}

// One thread and then eight take turns round by round, so both see the same drift of the
// machine's load; the figures are those of all rounds together.
bool RunSharedLink(int messagesEach, int rounds) {
    CLinkBench bench;
    if (!bench.Start(false, false)) {
        return false;
    }
    std::printf("\n%zu host threads sending %zu-byte messages on one link, against one thread "
                "sending as many, in %d rounds turn about\n",
                kSendersAtOnce, kSharedBodyBytes, rounds);
    std::printf("%8s %9s %12s %10s %10s %10s %12s\n", "senders", "messages", "payload B/s",
                "median us", "p99 us", "p99/med", "B/s vs one");
    const size_t senderCounts[] = {1, kSendersAtOnce};
    std::vector<double> micros[std::size(senderCounts)];
    double wallMicros[std::size(senderCounts)] = {};
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < std::size(senderCounts); ++k) {
            const int each = messagesEach * static_cast<int>(kSendersAtOnce / senderCounts[k]);
            double roundMicros = 0;
            if (!SendFromThreads(bench, senderCounts[k], each, micros[k], roundMicros)) {
                return false;
            }
            wallMicros[k] += roundMicros;
        }
    }
    double oneSenderRate = 0;
    for (size_t k = 0; k < std::size(senderCounts); ++k) {
        const double rate =
            static_cast<double>(micros[k].size() * kSharedBodyBytes) / (wallMicros[k] / 1e6);
        oneSenderRate = k == 0 ? rate : oneSenderRate;
        const bench::Spread spread = bench::SpreadOf(micros[k]);
        std::printf("%8zu %9zu %12.0f %10.0f %10.0f %10.2f %12.3f\n", senderCounts[k],
                    micros[k].size(), rate, spread.median, spread.p99, spread.p99 / spread.median,
                    rate / oneSenderRate);
    }
    return true;
}

bool RunIdle(uint32_t seconds) {
    CLinkBench bench;
    if (!bench.Start(false, false)) {
        return false;
    }
    // The identification's frames are the last counts: the port's reporter writes them to the
    // store one period later and sleeps from then on. The idle link begins after that write.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * CPortReporter::kCounterPeriodMs));
    const unsigned long wakeUpsBefore = ProcessWakeUps();
    const double cpuMs = bench::ProcessCpuMillisOver(seconds);
    // The measuring thread's own sleep is one of them.
    const unsigned long wakeUps = ProcessWakeUps() - wakeUpsBefore - 1;
    std::printf("\nidle link with the phone attached: %.2f ms of processor time and %lu wake-ups "
                "of the link in %u s\n",
                cpuMs, wakeUps, seconds);
    return true;
}

bool RunFloor(int rounds, double& sendPingPong, double& receivePingPong) {
    std::vector<bench::FloorFigure> figures;
    if (!bench::MeasureFloor(rounds, figures)) {
        return false;
    }
    sendPingPong = bench::FloorMedian(figures, "send", "poll");
    receivePingPong = bench::FloorMedian(figures, "receive", "poll");
    std::printf("pseudo-terminal floor: 130-byte frame and 10-byte answer, %d rounds\n", rounds);
    std::printf("%8s %11s %10s %8s %8s %9s\n", "dir", "PC side", "median us", "p90 us", "p99 us",
                "/pingpong");
    for (const bench::FloorFigure& figure : figures) {
        const double pingPong = figure.direction == "send" ? sendPingPong : receivePingPong;
        std::printf("%8s %11s %10.1f %8.1f %8.1f %9.2f\n", figure.direction.c_str(),
                    figure.way.c_str(), figure.spread.median, figure.spread.p90, figure.spread.p99,
                    figure.spread.median / pingPong);
    }
    return sendPingPong > 0 && receivePingPong > 0;
}

} // namespace

int main(int argc, char** argv) {
    if (const int status = bench::RunAsMarkdownPageIfAsked(argc, argv, "linkbench"); status >= 0) {
        return status;
    }
    bool quick = false;
    if (const int status = bench::ReadQuickOption(argc, argv, "linkbench", kHelp, quick);
        status >= 0) {
        return status;
    }
    bench::UseOwnDirectory();
    const int scale = quick ? 1 : 5;
    const bench::LinkRunSets runs = bench::LinkRunsOf(quick);
    double sendPingPong = 0;
    double receivePingPong = 0;
    const bool ok = RunFloor(400 * scale, sendPingPong, receivePingPong) &&
                    RunSending(false, runs.sending, sendPingPong) &&
                    RunReceiving(runs.receiving, receivePingPong) &&
                    RunSending(true, runs.paced, sendPingPong) &&
                    RunSharedLink(8, quick ? kQuickSharedRounds : kSharedRounds) &&
                    RunIdle(quick ? 2 : 10) &&
                    RunSending(false, runs.sending, sendPingPong, Route::ScriptServer) &&
                    RunSending(true, runs.paced, sendPingPong, Route::ScriptServer) &&
                    RunSending(false, runs.sending, sendPingPong, Route::PhoneServer) &&
                    RunSending(true, runs.paced, sendPingPong, Route::PhoneServer);
    return ok ? 0 : 1;
}
