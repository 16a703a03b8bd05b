#include "bench/measure/LinkRuns.h"

#include "serial/FrameCodec.h"

#include <cstdio>
#include <utility>

namespace bench {

namespace {

constexpr uint8_t kMessageType = 0x40;
// Bounds the wait for the identity and the wait for each echo separately, so a silent phone ends a
// run as a failure instead of hanging it.
constexpr uint32_t kWaitMs = 20000;

// Per-fragment times of one sent message: from each frame's write to the next one's, and from
// the last one's to the end of the send.
void AddSendFragments(const LinkTimes& times, double end, RunFigures& figures) {
    const std::vector<double>& writes = times.frameWrites;
    // Carried over from fragment to fragment, so the reads are walked once; this relies on both
    // lists being in ascending time.
    size_t read = 0;
    for (size_t k = 0; k < writes.size(); ++k) {
        // Writes at 100 and 400 with the send ending at 900 give fragment times of 300 and 500.
        const double next = k + 1 < writes.size() ? writes[k + 1] : end;
        figures.fragmentMicros.push_back(next - writes[k]);
        // The last read of the dispatch thread before the next write took its acknowledgement.
        double lastRead = -1;
        while (read < times.inputReads.size() && times.inputReads[read] < next) {
            lastRead = times.inputReads[read++];
        }
        // The last fragment has no next write to measure to. A read older than this fragment's
        // write does not count either: with writes at 100 and 400 and reads at 90, 250 and 380,
        // the figure is 400 - 380 = 20.
        if (k + 1 < writes.size() && lastRead > writes[k]) {
            figures.ackToWriteMicros.push_back(next - lastRead);
        }
    }
}

// Per-fragment times of one received message: from each acknowledgement's write to the next.
void AddReceiveFragments(const LinkTimes& times, RunFigures& figures) {
    // Gives one time fewer than there are acknowledgements, so a message of one fragment adds
    // nothing here and shows only in messageMicros.
    for (size_t k = 1; k < times.ackWrites.size(); ++k) {
        figures.fragmentMicros.push_back(times.ackWrites[k] - times.ackWrites[k - 1]);
    }
}

// The round trips of one body size through both paths, strictly turn about: each round trip
// follows one of the other path. Two in a row on one path would start the second while that
// phone still takes the acknowledgement of the first one's echo, a wait of up to the
// acknowledgement's wire time that only some round trips would have.
bool Interleave(const RoundTripFunction& link, const RoundTripFunction& host, const Run& run,
                std::vector<double>& linkMicros, std::vector<double>& hostMicros) {
    std::vector<uint8_t> message = LinkMessage(kMessageType, run.bodyBytes);
    for (int i = 0; i < run.messages; ++i) {
        const double linkTime = link(message);
        const double hostTime = host(message);
        // Tested only after both paths have run, and a failure drops both times, so the two
        // vectors stay equally long and entry i of each belongs to the same turn.
        if (linkTime < 0 || hostTime < 0) {
            std::fprintf(stderr, "a %zu-byte echo did not come\n", run.bodyBytes);
            return false;
        }
        linkMicros.push_back(linkTime);
        hostMicros.push_back(hostTime);
    }
    return true;
}

} // namespace

int32_t CBenchListener::OnIdentified(BSTR /*text*/) {
    identified.Set();
    return 0;
}

int32_t CBenchListener::OnMessage(uint32_t /*length*/, const uint8_t* /*data*/) {
    // Length and content are ignored: whichever message arrives counts as the echo, which is why
    // the event is reset before a send.
    received.Set();
    return 0;
}

void CTimedLink::StartRecording() {
    CMutexLock lock(m_timesLock);
    m_times = LinkTimes();
    m_recording = true;
}

LinkTimes CTimedLink::StopRecording() {
    CMutexLock lock(m_timesLock);
    m_recording = false;
    return std::move(m_times);
}

int32_t CTimedLink::WriteBytes(uint32_t count, const uint8_t* data) {
    // Taken before the lock and the write itself, so neither delays the stamp.
    const double now = NowMicros();
    // The length is tested first so that an empty write is not looked into. Writes no longer than
    // a header, or without the start byte, pass through unrecorded.
    if (count > frame::kHeaderBytes && data[0] == frame::kStartByte) {
        Record(data[3] == frame::kAckType ? &LinkTimes::ackWrites : &LinkTimes::frameWrites, now);
    }
    return CRS232Impl::WriteBytes(count, data);
}

bool CTimedLink::ReadFrameInput() {
    // Stamped before the base class reads, so the time from acknowledgement to next write includes
    // reading and handling the input.
    Record(&LinkTimes::inputReads, NowMicros());
    return CRS232Impl::ReadFrameInput();
}

void CTimedLink::Record(std::vector<double> LinkTimes::*which, double now) {
    CMutexLock lock(m_timesLock);
    if (m_recording) {
        (m_times.*which).push_back(now);
    }
}

// The sets are filled in the order sending, receiving, paced. A full run is five times a quick
// one: 2000 empty messages instead of 400 when sending.
LinkRunSets LinkRunsOf(bool quick) {
    const int scale = quick ? 1 : 5;
    return LinkRunSets{
        {{0, 400 * scale}, {120, 400 * scale}, {1000, 60 * scale}, {30000, 4 * scale}},
        {{1000, 60 * scale}, {30000, 4 * scale}},
        {{0, 10 * scale}, {120, 10 * scale}, {1000, 2 * scale}, {30000, quick ? 2 : 10}}};
}

bool CLinkRunner::Open(uint32_t port) {
    // The listeners are attached before the link opens, so an identity reported during the opening
    // is not missed.
    m_link.SetMediaListener(&m_listener);
    m_link.SetConnectionListeners(&m_listener, &m_listener);
    if (FAILED(m_link.OpenLink(port)) || !WaitForEvent(m_listener.identified, kWaitMs)) {
        std::fprintf(stderr, "the phone on COM%u was not identified\n", port);
        return false;
    }
    return true;
}

void CLinkRunner::Close() {
    // The destructor calls this again after an explicit Close, so these calls must bear repeating.
    m_link.CloseLink();
    m_link.SetConnectionListeners(nullptr, nullptr);
}

bool CLinkRunner::SendOne(const std::vector<uint8_t>& message) {
    // Only S_OK counts as sent; another success code is reported as a failure too.
    if (m_link.SendLinkMessage(static_cast<uint32_t>(message.size()), message.data()) == S_OK) {
        return true;
    }
    std::fprintf(stderr, "a %zu-byte message was not acknowledged\n", message.size());
    return false;
}

bool CLinkRunner::Send(const Run& run, RunFigures& figures) {
    const std::vector<uint8_t> message = LinkMessage(kMessageType, run.bodyBytes);
    const unsigned long wakeUpsBefore = m_wakeUps != nullptr ? m_wakeUps() : 0;
    for (int i = 0; i < run.messages; ++i) {
        m_link.StartRecording();
        const double start = NowMicros();
        const bool sent = SendOne(message);
        const double end = NowMicros();
        // Stopped before the result is looked at, so a failed send does not leave the recording
        // running.
        const LinkTimes times = m_link.StopRecording();
        if (!sent) {
            return false;
        }
        figures.messageMicros.push_back(end - start);
        AddSendFragments(times, end, figures);
    }
    // The difference covers the whole run, not one message. It is 0 without a counter, which the
    // table shows as a dash.
    figures.wakeUps = m_wakeUps != nullptr ? m_wakeUps() - wakeUpsBefore : 0;
    return true;
}

bool CLinkRunner::Receive(const Run& run, RunFigures& figures) {
    const std::vector<uint8_t> message = LinkMessage(kMessageType, run.bodyBytes);
    for (int i = 0; i < run.messages; ++i) {
        // Reset before the send, because the echo may arrive before SendOne returns and its event
        // would then be wiped.
        m_listener.received.Reset();
        if (!SendOne(message)) {
            return false;
        }
        // Started after the send has returned, so the frames of the outgoing message stay out of
        // the receive figures.
        m_link.StartRecording();
        const double start = NowMicros();
        const bool answered = WaitForEvent(m_listener.received, kWaitMs);
        const double end = NowMicros();
        const LinkTimes times = m_link.StopRecording();
        if (!answered) {
            std::fprintf(stderr, "the echo did not come\n");
            return false;
        }
        figures.messageMicros.push_back(end - start);
        AddReceiveFragments(times, figures);
    }
    return true;
}

// Unlike Receive, the clock starts before the send, so the time covers the message, its
// acknowledgement and the echo.
double CLinkRunner::RoundTrip(std::vector<uint8_t>& message) {
    m_listener.received.Reset();
    const double start = NowMicros();
    if (!SendOne(message) || !WaitForEvent(m_listener.received, kWaitMs)) {
        return -1;
    }
    return NowMicros() - start;
}

std::string SendingTitle(bool paced) {
    // The rate is spelled out here apart from kPacedBaud, so a change to one needs the other
    // changed as well.
    return paced ? "sending, paced at 115200 baud" : "sending, unpaced";
}

const char* const kReceivingTitle = "receiving, unpaced (the echo of each message)";

void PrintRunHeader(const std::string& title, bool paced) {
    std::printf("\n%s\n", title.c_str());
    // The widths must match PrintRunRow. The 28-wide heading spans its three fragment columns: 10
    // + 1 + 8 + 1 + 8.
    std::printf("%8s %8s %10s %11s %28s %9s", "body B", "messages", "msgs/s", "payload B/s",
                "per fragment us med/p90/p99", "/pingpong");
    if (paced) {
        std::printf(" %9s %9s\n", "/limit", "/lim+pty");
    } else {
        std::printf(" %10s %8s\n", "ack>write", "wake/frg");
    }
}

namespace {

// The format must take one double, and width is its field without the leading space: " %9.2f" goes
// with 9. Callers work out the value even when a dash is printed.
void PrintFigureOrDash(double value, bool present, const char* format, int width) {
    if (present) {
        std::printf(format, value);
    } else {
        std::printf(" %*s", width, "-");
    }
}

} // namespace

void PrintRunRow(const Run& run, const RunFigures& figures, double pingPong, bool paced) {
    double seconds = 0;
    for (double micros : figures.messageMicros) {
        // Only the message times are summed, so the gaps between messages do not lower the rates:
        // 60 messages of 1000 bytes in 0.5 s give 120 msgs/s and 120000 B/s.
        seconds += micros / 1e6;
    }
    const double messages = static_cast<double>(figures.messageMicros.size());
    const Spread spread = SpreadOf(figures.fragmentMicros);
    std::printf("%8zu %8.0f %10.1f %11.0f %10.1f %8.1f %8.1f", run.bodyBytes, messages,
                messages / seconds, messages * static_cast<double>(run.bodyBytes) / seconds,
                spread.median, spread.p90, spread.p99);
    PrintFigureOrDash(pingPong > 0 ? spread.median / pingPong : 0, pingPong > 0, " %9.2f", 9);
    if (paced) {
        // The share of the line's limit that was reached: 20 messages of at least 100000 us each
        // need 2 s, so a run of 2.5 s prints 0.800.
        const double limit = StopAndWaitMicros(run.bodyBytes) * messages / 1e6;
        std::printf(" %9.3f", limit / seconds);
        // The simulator's wire is in series with the pseudo-terminal's own delivery, one
        // ping-pong a fragment: the best this machine allows such a line.
        const double ptyLimit =
            limit + static_cast<double>(FragmentsFor(run.bodyBytes)) * pingPong * messages / 1e6;
        PrintFigureOrDash(ptyLimit / seconds, pingPong > 0, " %9.3f", 9);
        std::printf("\n");
        return;
    }
    PrintFigureOrDash(Median(figures.ackToWriteMicros), !figures.ackToWriteMicros.empty(),
                      " %10.1f", 10);
    PrintFigureOrDash(static_cast<double>(figures.wakeUps) /
                          static_cast<double>(figures.fragmentMicros.size()),
                      figures.wakeUps != 0, " %8.2f", 8);
    std::printf("\n");
}

namespace {

// Prints one table: each run of messages, measured by the runner's way of running it.
bool RunTable(CLinkRunner& runner, bool (CLinkRunner::*measure)(const Run&, RunFigures&),
              const std::string& title, const std::vector<Run>& runs, bool paced, double pingPong) {
    PrintRunHeader(title, paced);
    for (const Run& run : runs) {
        // Fresh for each run, since the measuring methods only append. A run that fails prints no
        // row.
        RunFigures figures;
        if (!(runner.*measure)(run, figures)) {
            return false;
        }
        PrintRunRow(run, figures, pingPong, paced);
    }
    return true;
}

} // namespace

bool SendRuns(CLinkRunner& runner, const std::string& title, const std::vector<Run>& runs,
              bool paced, double pingPong) {
    return RunTable(runner, &CLinkRunner::Send, title, runs, paced, pingPong);
}

bool ReceiveRuns(CLinkRunner& runner, const std::vector<Run>& runs, double pingPong) {
    // Receive fills neither ackToWriteMicros nor wakeUps, so the last two columns of this table
    // are dashes.
    return RunTable(runner, &CLinkRunner::Receive, kReceivingTitle, runs, false, pingPong);
}

std::vector<Run> LayerRunsOf(bool paced, bool quick) {
    const int scale = quick ? 1 : 4;
    if (paced) {
        return {{0, 20 * scale}, {120, 20 * scale}, {1000, 5 * scale}, {30000, quick ? 2 : 10}};
    }
    // The largest body does not follow the scale: 3 messages in a quick run and 40 in a full one,
    // where the others grow fourfold.
    return {{0, 200 * scale}, {120, 200 * scale}, {1000, 50 * scale}, {30000, quick ? 3 : 40}};
}

bool CompareLayers(const RoundTripFunction& link, const RoundTripFunction& host, bool paced,
                   const std::vector<Run>& runs) {
    std::printf("\n%s: round trips to the echo service, link and module interleaved\n",
                paced ? "paced at 115200 baud" : "unpaced");
    std::printf("%8s %9s %12s %12s %12s %12s %10s\n", "body B", "messages", "link med us",
                "host med us", "link p99 us", "host p99 us", "host/link");
    for (const Run& run : runs) {
        std::vector<double> linkMicros;
        std::vector<double> hostMicros;
        if (!Interleave(link, host, run, linkMicros, hostMicros)) {
            return false;
        }
        const Spread linkSpread = SpreadOf(linkMicros);
        const Spread hostSpread = SpreadOf(hostMicros);
        // A host median of 1200 us over a link median of 1000 us prints 1.200; above 1 the host
        // path is the slower one.
        std::printf("%8zu %9d %12.0f %12.0f %12.0f %12.0f %10.3f\n", run.bodyBytes, run.messages,
                    linkSpread.median, hostSpread.median, linkSpread.p99, hostSpread.p99,
                    hostSpread.median / linkSpread.median);
    }
    return true;
}

} // namespace bench
