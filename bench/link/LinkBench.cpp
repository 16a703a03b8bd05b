// The phone link against the phone simulator on a pseudo-terminal, measured against the machine's
// own limit in the same run: the pseudo-terminal floor first, then sending and receiving as fast
// as the line takes them, sending with the simulator taking the wire time of 115200 baud 8N1,
// eight host threads sending at once, and an idle link with the phone attached.
#include "bench/BenchSupport.h"
#include "netserial/ServerProcess.h"
#include "platform/ComPortNames.h"
#include "serial/CRS232Impl.h"
#include "support/PhoneProcess.h"
#include "support/TempStore.h"
#include "tools/platform/ProcessUsage.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kPort = 3;
// The port mapped to a network serial server on loopback that serves kPort's line.
constexpr uint32_t kNetworkPort = 4;
constexpr uint8_t kMessageType = 0x40;
constexpr uint32_t kWaitMs = 20000;
constexpr size_t kSendersAtOnce = 8;
constexpr size_t kSharedBodyBytes = 1000;

const char* const kHelp = R"(linkbench: throughput of the phone link against the phone simulator

  linkbench [--quick]

Runs, in one process and one run:
  - the pseudo-terminal floor (the ptyfloor program next to this one): two processes
    exchanging a 130-byte frame and a 10-byte answer, the machine's own limit;
  - sending (host to phone) and receiving (phone to host) as fast as the line takes them,
    with median, p90 and p99 of the per-fragment round trips and the ratio of the median to
    the floor's ping-pong; for sending also the time from the dispatch thread's read of an
    acknowledgement to the write of the next frame, and the wake-ups per fragment;
  - sending with the simulator taking the wire time of 115200 baud 8N1, with the ratio to the
    stop-and-wait limit;
  - eight host threads sending on one link at once, against one thread sending the same;
  - an idle open link with the phone attached: processor time and wake-ups;
  - sending again, unpaced and paced, through a network serial server on loopback, the port
    mapped to rfc2217://127.0.0.1:PORT: the tests' RFC 2217 server script (with Debian's
    python3-serial) serving the phone's pseudo-terminal, and the phone simulator serving its
    line itself (vexphone --rfc2217).
The simulator (vexphone) is taken from the directory of this program unless VEX_TEST_BIN_DIR
names another. --quick makes a shorter run; nothing is asserted, figures are printed.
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

// Waits for the phone's identity; the rest of the state reports do not matter here.
class CBenchListener : public CStateListener, public CDataListener {
public:
    int32_t OnIdentified(BSTR /*text*/) override {
        identified.Set();
        return 0;
    }
    int32_t OnMessage(uint32_t /*length*/, const uint8_t* /*data*/) override {
        received.Set();
        return 0;
    }
    CEvent identified;
    CEvent received;
};

// When the link wrote frames and acknowledgements and began to read incoming frames, in
// microseconds.
struct LinkTimes {
    std::vector<double> frameWrites;
    std::vector<double> ackWrites;
    std::vector<double> inputReads;
};

// The phone link with a clock on its writes and reads.
class CTimedLink : public CRS232Impl {
public:
    void StartRecording() {
        std::lock_guard<std::mutex> lock(m_timesLock);
        m_times = LinkTimes();
        m_recording = true;
    }
    LinkTimes StopRecording() {
        std::lock_guard<std::mutex> lock(m_timesLock);
        m_recording = false;
        return std::move(m_times);
    }

protected:
    int32_t WriteBytes(uint32_t count, const uint8_t* data) override {
        const double now = bench::NowMicros();
        if (count > frame::kHeaderBytes && data[0] == frame::kStartByte) {
            Record(data[3] == frame::kAckType ? &LinkTimes::ackWrites : &LinkTimes::frameWrites,
                   now);
        }
        return CRS232Impl::WriteBytes(count, data);
    }
    bool ReadFrameInput() override {
        Record(&LinkTimes::inputReads, bench::NowMicros());
        return CRS232Impl::ReadFrameInput();
    }

private:
    void Record(std::vector<double> LinkTimes::*which, double now) {
        std::lock_guard<std::mutex> lock(m_timesLock);
        if (m_recording) {
            (m_times.*which).push_back(now);
        }
    }

    std::mutex m_timesLock; // guards the times and the recording flag
    bool m_recording = false;
    LinkTimes m_times;
};

struct Run {
    size_t bodyBytes;
    int messages;
};

// What one run of messages measured.
struct RunFigures {
    std::vector<double> messageMicros;
    std::vector<double> fragmentMicros;
    std::vector<double> ackToWriteMicros;
    unsigned long wakeUps = 0;
};

// Per-fragment times of one sent message: from each frame's write to the next one's, and from
// the last one's to the end of the send.
void AddSendFragments(const LinkTimes& times, double end, RunFigures& figures) {
    const std::vector<double>& writes = times.frameWrites;
    size_t read = 0;
    for (size_t k = 0; k < writes.size(); ++k) {
        const double next = k + 1 < writes.size() ? writes[k + 1] : end;
        figures.fragmentMicros.push_back(next - writes[k]);
        // The last read of the dispatch thread before the next write took its acknowledgement.
        double lastRead = -1;
        while (read < times.inputReads.size() && times.inputReads[read] < next) {
            lastRead = times.inputReads[read++];
        }
        if (k + 1 < writes.size() && lastRead > writes[k]) {
            figures.ackToWriteMicros.push_back(next - lastRead);
        }
    }
}

// Per-fragment times of one received message: from each acknowledgement's write to the next.
void AddReceiveFragments(const LinkTimes& times, RunFigures& figures) {
    for (size_t k = 1; k < times.ackWrites.size(); ++k) {
        figures.fragmentMicros.push_back(times.ackWrites[k] - times.ackWrites[k - 1]);
    }
}

class CLinkBench {
public:
    // echo: the phone answers every message with the same message; else it takes them in.
    bool Start(bool paced, bool echo, Route route = Route::Terminal) {
        std::vector<std::string> args = {
            "--com", std::to_string(kPort), "--identity-delay", "0", "--report", "/dev/null"};
        if (!echo) {
            args.push_back("--no-echo");
        }
        if (paced) {
            args.insert(args.end(), {"--pace", std::to_string(bench::kPacedBaud)});
        }
        if (route == Route::PhoneServer) {
            args.insert(args.end(), {"--rfc2217", "127.0.0.1:0"});
        }
        if (!m_phone.Start(args, {"VEX_HOME=" + m_store.Path()}) ||
            m_phone.WaitForReady().empty()) {
            std::fprintf(stderr, "linkbench: the phone simulator did not start\n");
            return false;
        }
        const bool script = route == Route::ScriptServer;
        if (script && !Serve()) {
            return false;
        }
        m_link.SetMediaListener(&m_listener);
        m_link.SetConnectionListeners(&m_listener, &m_listener);
        if (FAILED(m_link.OpenLink(script ? kNetworkPort : kPort)) ||
            !WaitForEvent(m_listener.identified, kWaitMs)) {
            std::fprintf(stderr, "linkbench: the phone was not identified\n");
            return false;
        }
        return true;
    }

    ~CLinkBench() {
        m_link.CloseLink();
        m_link.SetConnectionListeners(nullptr, nullptr);
        m_phone.Stop();
        m_server.Stop();
    }

    bool SendOne(const std::vector<uint8_t>& message) {
        if (m_link.SendLinkMessage(static_cast<uint32_t>(message.size()), message.data()) == S_OK) {
            return true;
        }
        std::fprintf(stderr, "linkbench: a %zu-byte message was not acknowledged\n",
                     message.size());
        return false;
    }

    // Sends the messages one after the other, each timed fragment by fragment.
    bool Send(const Run& run, RunFigures& figures) {
        const std::vector<uint8_t> message = bench::LinkMessage(kMessageType, run.bodyBytes);
        const unsigned long wakeUpsBefore = ProcessWakeUps();
        for (int i = 0; i < run.messages; ++i) {
            m_link.StartRecording();
            const double start = bench::NowMicros();
            const bool sent = SendOne(message);
            const double end = bench::NowMicros();
            const LinkTimes times = m_link.StopRecording();
            if (!sent) {
                return false;
            }
            figures.messageMicros.push_back(end - start);
            AddSendFragments(times, end, figures);
        }
        figures.wakeUps = ProcessWakeUps() - wakeUpsBefore;
        return true;
    }

    // Sends each message to the echo service and times the fragments of its answer.
    bool Receive(const Run& run, RunFigures& figures) {
        const std::vector<uint8_t> message = bench::LinkMessage(kMessageType, run.bodyBytes);
        for (int i = 0; i < run.messages; ++i) {
            m_listener.received.Reset();
            if (!SendOne(message)) {
                return false;
            }
            m_link.StartRecording();
            const double start = bench::NowMicros();
            const bool answered = WaitForEvent(m_listener.received, kWaitMs);
            const double end = bench::NowMicros();
            const LinkTimes times = m_link.StopRecording();
            if (!answered) {
                std::fprintf(stderr, "linkbench: the echo did not come\n");
                return false;
            }
            figures.messageMicros.push_back(end - start);
            AddReceiveFragments(times, figures);
        }
        return true;
    }

    CRS232Impl& Link() { return m_link; }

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
    CTempStore m_store;
    CPhoneProcess m_phone;
    CServerProcess m_server;
    CBenchListener m_listener;
    CTimedLink m_link;
};

void PrintRunHeader(const char* title, bool paced) {
    std::printf("\n%s\n", title);
    std::printf("%8s %8s %10s %11s %28s %9s", "body B", "messages", "msgs/s", "payload B/s",
                "per fragment us med/p90/p99", "/pingpong");
    std::printf(paced ? " %9s\n" : " %10s %8s\n", paced ? "/limit" : "ack>write", "wake/frg");
}

void PrintRunRow(const Run& run, const RunFigures& figures, double pingPong, bool paced) {
    double seconds = 0;
    for (double micros : figures.messageMicros) {
        seconds += micros / 1e6;
    }
    const double messages = static_cast<double>(figures.messageMicros.size());
    const bench::Spread spread = bench::SpreadOf(figures.fragmentMicros);
    std::printf("%8zu %8.0f %10.1f %11.0f %10.1f %8.1f %8.1f %9.2f", run.bodyBytes, messages,
                messages / seconds, messages * static_cast<double>(run.bodyBytes) / seconds,
                spread.median, spread.p90, spread.p99, spread.median / pingPong);
    if (paced) {
        const double limit = bench::StopAndWaitMicros(run.bodyBytes) * messages / 1e6;
        std::printf(" %9.3f\n", limit / seconds);
        return;
    }
    if (figures.ackToWriteMicros.empty()) {
        std::printf(" %10s", "-");
    } else {
        std::printf(" %10.1f", bench::Median(figures.ackToWriteMicros));
    }
    if (figures.wakeUps == 0) {
        std::printf(" %8s\n", "-");
    } else {
        std::printf(" %8.2f\n", static_cast<double>(figures.wakeUps) /
                                    static_cast<double>(figures.fragmentMicros.size()));
    }
}

bool RunSending(bool paced, const std::vector<Run>& runs, double pingPong,
                Route route = Route::Terminal) {
    CLinkBench bench;
    if (!bench.Start(paced, false, route)) {
        return false;
    }
    const std::string title =
        std::string(paced ? "sending, paced at 115200 baud" : "sending, unpaced") +
        RouteTitle(route);
    PrintRunHeader(title.c_str(), paced);
    for (const Run& run : runs) {
        RunFigures figures;
        if (!bench.Send(run, figures)) {
            return false;
        }
        PrintRunRow(run, figures, pingPong, paced);
    }
    return true;
}

bool RunReceiving(const std::vector<Run>& runs, double pingPong) {
    CLinkBench bench;
    if (!bench.Start(false, true)) {
        return false;
    }
    PrintRunHeader("receiving, unpaced (the echo of each message)", false);
    for (const Run& run : runs) {
        RunFigures figures;
        if (!bench.Receive(run, figures)) {
            return false;
        }
        PrintRunRow(run, figures, pingPong, false);
    }
    return true;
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
                    ok[s] = bench.SendOne(message) ? 1 : 0;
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

bool RunSharedLink(int messagesEach) {
    CLinkBench bench;
    if (!bench.Start(false, false)) {
        return false;
    }
    std::printf("\n%zu host threads sending %zu-byte messages on one link, against one thread "
                "sending as many\n",
                kSendersAtOnce, kSharedBodyBytes);
    std::printf("%8s %9s %12s %10s %10s %10s %12s\n", "senders", "messages", "payload B/s",
                "median us", "p99 us", "p99/med", "B/s vs one");
    double oneSenderRate = 0;
    for (size_t senders : {size_t{1}, kSendersAtOnce}) {
        std::vector<double> micros;
        double wallMicros = 0;
        const int each =
            senders == 1 ? messagesEach * static_cast<int>(kSendersAtOnce) : messagesEach;
        if (!SendFromThreads(bench, senders, each, micros, wallMicros)) {
            return false;
        }
        const double rate =
            static_cast<double>(micros.size() * kSharedBodyBytes) / (wallMicros / 1e6);
        oneSenderRate = senders == 1 ? rate : oneSenderRate;
        const bench::Spread spread = bench::SpreadOf(micros);
        std::printf("%8zu %9zu %12.0f %10.0f %10.0f %10.2f %12.3f\n", senders, micros.size(), rate,
                    spread.median, spread.p99, spread.p99 / spread.median, rate / oneSenderRate);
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
    std::printf("%8s %9s %10s %8s %8s %9s\n", "dir", "PC side", "median us", "p90 us", "p99 us",
                "/pingpong");
    for (const bench::FloorFigure& figure : figures) {
        const double pingPong = figure.direction == "send" ? sendPingPong : receivePingPong;
        std::printf("%8s %9s %10.1f %8.1f %8.1f %9.2f\n", figure.direction.c_str(),
                    figure.way.c_str(), figure.spread.median, figure.spread.p90, figure.spread.p99,
                    figure.spread.median / pingPong);
    }
    return sendPingPong > 0 && receivePingPong > 0;
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false;
    if (const int status = bench::ReadQuickOption(argc, argv, "linkbench", kHelp, quick);
        status >= 0) {
        return status;
    }
    bench::UseOwnDirectory();
    const int scale = quick ? 1 : 5;
    const std::vector<Run> unpaced = {
        {0, 400 * scale}, {120, 400 * scale}, {1000, 60 * scale}, {30000, 4 * scale}};
    const std::vector<Run> receiving = {{1000, 60 * scale}, {30000, 4 * scale}};
    const std::vector<Run> paced = {
        {0, 10 * scale}, {120, 10 * scale}, {1000, 2 * scale}, {30000, quick ? 2 : 10}};
    double sendPingPong = 0;
    double receivePingPong = 0;
    const bool ok =
        RunFloor(400 * scale, sendPingPong, receivePingPong) &&
        RunSending(false, unpaced, sendPingPong) && RunReceiving(receiving, receivePingPong) &&
        RunSending(true, paced, sendPingPong) && RunSharedLink(8 * scale) &&
        RunIdle(quick ? 2 : 10) && RunSending(false, unpaced, sendPingPong, Route::ScriptServer) &&
        RunSending(true, paced, sendPingPong, Route::ScriptServer) &&
        RunSending(false, unpaced, sendPingPong, Route::PhoneServer) &&
        RunSending(true, paced, sendPingPong, Route::PhoneServer);
    return ok ? 0 : 1;
}
