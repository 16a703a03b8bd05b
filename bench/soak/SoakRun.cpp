#include "bench/soak/SoakRun.h"
#include "bench/soak/LinkAgreement.h"
#include "support/HexText.h"
#include "support/ProcessThreads.h"
#include "support/VexResults.h"

#include "vexrsmm/VexErrors.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace soak {

namespace {

constexpr uint32_t kComPort = 7;
// The store's log, where the module writes the port's link counters each time it closes.
constexpr const char* kStoreLog = "/log/vex.log";
constexpr const char* kIdentity = "VexPhone Soak";
// The first detection: 0.5 s before the port is opened, 0.4 s before the link thread, about
// 2 s of mode switch. A return after a hang-up adds the engine's 5 s retry. Both are given
// room for a loaded machine.
constexpr uint32_t kDetectTimeoutMs = 60000;
constexpr uint32_t kReturnTimeoutMs = 90000;
// A failed send that came from a lost line is followed by the device's removal within this.
constexpr uint32_t kLossNoticeMs = 15000;
// Phone messages commanded and not yet through; more keep the phone's queue busy, fewer let
// its line idle.
constexpr size_t kPhoneWindow = 4;
constexpr uint32_t kWindowTimeoutMs = 120000;
constexpr uint32_t kSettleTimeoutMs = 60000;
constexpr uint32_t kSettlePollMs = 100;
constexpr uint32_t kThreadsEndTimeoutMs = 15000;
constexpr uint32_t kDescriptorsEndTimeoutMs = 15000;
constexpr uint32_t kJoinTimeoutMs = 180000;
constexpr uint32_t kMonitorPollMs = 1000;
constexpr uint32_t kProgressEveryMs = 30000;
// A run in which nothing moves for this long has hung: it is ended with its state printed.
constexpr uint32_t kNoProgressMs = 240000;
constexpr int kExitNoProgress = 3;
// No message may take longer: the worst case of a few lost frames (3 s each) and a hang-up.
constexpr double kMessageBoundMs = 60000;
// Growth of the resident memory between the start and the end of the messages that is still
// taken as the allocator's own (a leak of every message would be hundreds of MiB).
constexpr double kResidentGrowthLimitKiB = 16 * 1024;
constexpr uint32_t kWarmupMessages = 20;
// At the end of each class the stop comes while this many host threads send: the stop fails
// the sends waiting behind the message on the line at once, so it takes no longer than the exit
// message's own tries (three of 3 s), whatever the phone does meanwhile.
constexpr uint32_t kStopSenders = 4;
constexpr double kStopBoundMs = 12000;
// The soak's own workers: the two senders and the hang-up scheduler.
constexpr size_t kWorkerThreads = 3;
// A hang-up comes at a random moment within the send of its message, estimated from its size.
constexpr double kHangupMsPerFragment = 0.15;
constexpr uint32_t kHangupMinDelayMs = 5;
// These bytes must match the ones BuildLinkMessage writes for messages from the phone; otherwise
// NotifyData counts every message as having a bad header.
constexpr uint8_t kLinkStart = 0x1E;
constexpr uint8_t kPcAddress = 0x10;
constexpr uint8_t kPhoneAddress = 0x00;

// Seed 1 gives the generator seeds 2 and 3 for the two classes, seed 2 gives 4 and 5. The same
// options thus repeat the same run id, while the classes of one run draw from different
// generators.
uint32_t RunIdOf(uint64_t seed, FaultClass faultClass) {
    std::mt19937_64 random(seed * 2 + (faultClass == FaultClass::Exact ? 0 : 1));
    return static_cast<uint32_t>(random());
}

// Only S_OK counts as confirmed; another success code would be booked as failed. kPortClosed is
// kept apart because nothing went onto the line then, so an arrival of such a message is an error.
SendResult ResultOf(HRESULT hr) {
    if (hr == S_OK) {
        return SendResult::Confirmed;
    }
    return hr == kPortClosed ? SendResult::Refused : SendResult::Failed;
}

size_t CountOf(const std::vector<HostNotification>& all, HostCall call) {
    return static_cast<size_t>(std::count_if(
        all.begin(), all.end(), [call](const HostNotification& n) { return n.call == call; }));
}

// The map's order sorts the names: corrupt 2 and nak 5 become "corrupt 2, nak 5", and an empty map
// gives "none".
std::string Joined(const std::map<std::string, uint64_t>& counts) {
    std::string text;
    for (const auto& [name, count] : counts) {
        text += (text.empty() ? "" : ", ") + name + " " + std::to_string(count);
    }
    return text.empty() ? "none" : text;
}

std::string HResultText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIX32, static_cast<uint32_t>(hr));
    return hr == S_OK ? "S_OK" : text;
}

std::string ResultsText(const std::map<HRESULT, size_t>& results) {
    std::string text;
    for (const auto& [hr, count] : results) {
        text += (text.empty() ? "" : ", ") + HResultText(hr) + " " + std::to_string(count);
    }
    return text;
}

void Row(const char* name, const std::string& toPhone, const std::string& toHost) {
    std::printf("  %-40s %16s %16s\n", name, toPhone.c_str(), toHost.c_str());
}

void Row(const char* name, uint64_t toPhone, uint64_t toHost) {
    Row(name, std::to_string(toPhone), std::to_string(toHost));
}

std::string Longest(const LedgerTotals& totals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.0f (#%u)", totals.longestMs, totals.longestSequence);
    return text;
}

// A count in one direction's books, for the summary and the checks alike: its row, and for a
// count that must stay at zero, what the failure says of the messages it counts.
struct LedgerCount {
    const char* row; // nullptr: checked only
    uint64_t LedgerTotals::*count;
    const char* mustStayZero; // nullptr: any number is right
};

constexpr LedgerCount kLedgerCounts[] = {
    {"messages attempted", &LedgerTotals::planned, nullptr},
    {"  confirmed to the sender", &LedgerTotals::confirmed, nullptr},
    {"  failed (line lost while sending)", &LedgerTotals::failed, nullptr},
    {"  refused (line down, nothing sent)", &LedgerTotals::refused, nullptr},
    {"  without an outcome", &LedgerTotals::pending, "messages without an outcome"},
    {"arrived intact", &LedgerTotals::arrivals, nullptr},
    {"body bytes confirmed", &LedgerTotals::confirmedBytes, nullptr},
    {"body bytes arrived intact", &LedgerTotals::arrivedBytes, nullptr},
    {"lost (confirmed, never arrived)", &LedgerTotals::lost, "confirmed messages lost"},
    {"duplicated (arrived again)", &LedgerTotals::duplicated, "messages arrived twice"},
    {"with a fragment gathered twice", &LedgerTotals::repeatedFragment,
     "messages arrived with a fragment twice"},
    {"only without their first fragments", &LedgerTotals::tailOnly,
     "confirmed messages arrived only without their start"},
    {"corrupted or unknown", &LedgerTotals::corrupted, "messages arrived damaged or unknown"},
    {"out of order", &LedgerTotals::outOfOrder, "messages arrived out of order"},
    {"arrived although their send failed", &LedgerTotals::arrivedThoughFailed, nullptr},
    {nullptr, &LedgerTotals::arrivedThoughRefused,
     "messages arrived that never went onto the line"},
};

// A resource of the process, for the summary and the checks alike: its row, how it is read,
// and how it may move. Over the messages it may grow by at most growthLimit, and fall only
// where mayFall; where releasedWithModule, the module's release leaves no more of it than there
// was before Initialize.
struct ResourceGauge {
    const char* row;
    double (*read)(const GaugeReading&);
    double growthLimit;
    bool mayFall;
    bool releasedWithModule;
};

constexpr ResourceGauge kResourceGauges[] = {
    {"threads", [](const GaugeReading& g) { return static_cast<double>(g.threads); }, 0, false,
     true},
    // Only growth is a leak: the start is read in the middle of the run, where a descriptor of
    // the moment (the counter file being replaced) may be open.
    {"descriptors", [](const GaugeReading& g) { return static_cast<double>(g.descriptors); }, 0,
     true, true},
    {"resident KiB", [](const GaugeReading& g) { return g.residentKiB; }, kResidentGrowthLimitKiB,
     true, false},
};

std::string Whole(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

void PrintBooks(const LedgerTotals& toPhone, const LedgerTotals& toHost) {
    std::printf("  %-40s %16s %16s\n", "", "host->phone", "phone->host");
    for (const LedgerCount& field : kLedgerCounts) {
        if (field.row != nullptr) {
            Row(field.row, toPhone.*field.count, toHost.*field.count);
        }
    }
    Row("longest message, ms (#sequence)", Longest(toPhone), Longest(toHost));
}

void PrintWire(const WireCounts& wire) {
    Row("data frames sent", wire.pcFrames, wire.phoneFrames);
    Row("frames sent again unchanged (retries)", wire.pcRetries, wire.phoneRetries);
    Row("restarts with 0x60 (after a NAK)", wire.pcRestarts, wire.phoneRestarts);
    Row("negative acks received by the sender", wire.phoneNaks, wire.pcNaks);
    std::printf("  faults injected (phone's report): %s\n", Joined(wire.faults).c_str());
    std::printf("  phone's verdicts on the PC's frames: %s\n", Joined(wire.verdicts).c_str());
    std::printf(
        "  PC frames the phone took in twice: %" PRIu64 "; half-gathered messages the "
        "phone gave up: %" PRIu64 " (%" PRIu64 " fragments); bytes outside frames: %" PRIu64 "\n",
        wire.takenTwice, wire.abandonedMessages, wire.abandonedFragments, wire.skippedBytes);
    std::printf("  phone's own messages: %s; send commands refused: %" PRIu64 "\n",
                Joined(wire.phoneResults).c_str(), wire.sendsRefused);
}

} // namespace

// ---- the host's data callback ----

CSoakSink::CSoakSink(CDirectionLedger& ledger, CPhoneWire& wire, CPhoneWire::Clock clock)
    : CHostObject(IID_IDataNotifyMM), m_ledger(ledger), m_wire(wire), m_clock(std::move(clock)) {}

// Expects the six-byte link header and passes on the body behind it, so a 16-byte body arrives
// here with length 22. Data without that header still goes to the ledger, whole and under type 0,
// which lies outside the soak's types. The answer is S_OK either way; problems surface in the
// checks at the end.
HRESULT VEXAPI CSoakSink::NotifyData(uint32_t length, uint8_t* data) {
    const bool framed = data != nullptr && length >= kLinkHeaderBytes && data[0] == kLinkStart &&
                        data[1] == kPcAddress && data[2] == kPhoneAddress;
    if (!framed) {
        ++m_badHeaders;
        m_ledger.Observe(0, data, data != nullptr ? length : 0, m_clock(), "no link header");
        return S_OK;
    }
    m_ledger.Observe(data[3], data + kLinkHeaderBytes, length - kLinkHeaderBytes, m_clock(),
                     m_wire.HostSideCause());
    return S_OK;
}

HRESULT VEXAPI CSoakSink::NotifyClosed() {
    ++m_closed;
    return S_OK;
}

// ---- the run ----

CSoakRun::CSoakRun(const SoakOptions& options, FaultClass faultClass)
    : m_options(options), m_class(faultClass), m_runId(RunIdOf(options.seed, faultClass)),
      m_start(std::chrono::steady_clock::now()),
      m_toPhone(m_runId, Direction::HostToPhone, options.messages + kStopSenders),
      m_toHost(m_runId, Direction::PhoneToHost, options.messages),
      m_wire(m_toPhone, m_toHost, [this] { return NowMs(); }),
      m_sink(m_toHost, m_wire, [this] { return NowMs(); }) {
    std::mt19937_64 random(options.seed ^ m_runId);
    const uint32_t span =
        options.hangups == 0 ? 0 : (options.messages - Warmup()) / options.hangups;
    for (uint32_t h = 0; h < options.hangups; ++h) {
        m_hangupPoints.insert(Warmup() + h * span +
                              std::uniform_int_distribution<uint32_t>(0, span - 1)(random));
    }
}

// The workers go first because they use the stream and the phone that TearDown closes. After a
// complete Run both steps have already been done once.
CSoakRun::~CSoakRun() {
    StopWorkers();
    TearDown();
}

// Milliseconds since this object was built. Both ledgers, the wire and the sink take their times
// from here, so their values can be compared directly; a steady clock keeps changes of the system
// time out of them.
double CSoakRun::NowMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start)
        .count();
}

void CSoakRun::Fail(const std::string& what) {
    CMutexLock guard(m_failureLock);
    m_failures.push_back(what);
}

bool CSoakRun::Run() {
    std::printf("\n== class %s: faults %s, %u messages each way, %u hang-ups, seed %" PRIu64
                ", run id 0x%08X\n",
                FaultClassName(m_class), FaultRates(m_class, m_options.rateScale).c_str(),
                m_options.messages, m_options.hangups, m_options.seed, m_runId);
    std::fflush(stdout);
    if (!SetUp()) {
        TearDown();
        PrintFailures();
        return false;
    }
    StartWorkers();
    Monitor();
    StopWorkers();
    Settle();
    // A thread of the moment (a port reopening after the last hang-up) may still be ending, and
    // a descriptor of the moment (the counter file being replaced) may be open; a leaked one
    // stays, and the check finds it after the wait.
    WaitForThreadCountAtMost(m_readings.start.threads, kThreadsEndTimeoutMs);
    m_readings.end =
        m_gauge.NowWithDescriptorsAtMost(m_readings.start.descriptors, kDescriptorsEndTimeoutMs);
    m_closedBeforeStop = m_sink.Closed();
    m_devicesAdded = m_log.Count(HostCall::DeviceAdded);
    m_elapsedMs = NowMs();
    StopWhileSending();
    TearDown();
    const LedgerTotals toPhone = m_toPhone.Totals();
    const LedgerTotals toHost = m_toHost.Totals();
    const WireCounts wire = m_wire.Counts();
    Check(toPhone, toHost, wire);
    PrintSummary(toPhone, toHost, wire);
    // The phone's line ended at every hang-up and once more when the run ended.
    const ModuleLinkCounts module =
        ReadModuleLinkCounts(m_store.Path() + kStoreLog, "COM" + std::to_string(kComPort));
    for (const std::string& disagreement :
         PrintLinkAgreement(module, CompareLinkCounts(module, wire, wire.hangups + 1))) {
        Fail(disagreement);
    }
    PrintVerdict(toPhone, toHost);
    return !HasFailures();
}

// ---- setting up and tearing down ----

bool CSoakRun::SetUp() {
    // The sampler starts first so that the peaks cover the start of the phone and the module as
    // well, and so that its own thread is already part of the reading taken before Initialize.
    if (!m_gauge.Start()) {
        Fail("the resource sampler did not start");
        return false;
    }
    return StartPhone() && StartModule();
}

// The order is fixed: the pipe must exist before the phone is given its path, and the reader may
// start only once the phone has reported ready. Reading a pipe that has no writer yet looks like
// its end, which would stop the reader.
bool CSoakRun::StartPhone() {
    const std::string copy = m_options.reportCopy.empty()
                                 ? std::string()
                                 : m_options.reportCopy + "." + FaultClassName(m_class);
    if (!m_report.Create(m_store.Path() + "/phone-report", copy)) {
        Fail("the report pipe cannot be made in " + m_store.Path());
        return false;
    }
    const std::vector<std::string> args = {"--com",
                                           std::to_string(kComPort),
                                           "--identity",
                                           kIdentity,
                                           "--no-echo",
                                           "--replug-after",
                                           std::to_string(m_options.replugAfterMs),
                                           "--fault-rate",
                                           FaultRates(m_class, m_options.rateScale),
                                           "--seed",
                                           std::to_string(m_options.seed),
                                           "--report",
                                           m_report.Path()};
    if (!m_phone.Start(args, {"VEX_HOME=" + m_store.Path()}) || m_phone.WaitForReady().empty()) {
        Fail("the phone simulator did not start: " + m_phone.ErrorOutput());
        return false;
    }
    if (!m_report.Start([this](const std::string& line) { m_wire.OnLine(line); })) {
        Fail("the report reader did not start");
        return false;
    }
    return true;
}

bool CSoakRun::StartModule() {
    if (!m_library.Load()) {
        Fail("the module does not load: " + m_library.Error());
        return false;
    }
    m_media = std::make_unique<CHostMedia>(m_library);
    if (!m_media->IsLoaded() || m_media->SetPort(kComPort) != S_OK) {
        Fail("no media object, or its port cannot be set");
        return false;
    }
    // The baseline for the reading after Uninitialize. It is taken with the library already
    // loaded, and TearDown does not unload it, so whatever loading opened is in both readings.
    m_readings.before = m_gauge.Now();
    if (m_media->Media()->Initialize(m_notify.Unknown()) != S_OK) {
        Fail("Initialize failed");
        return false;
    }
    if (!m_log.WaitFor(HostCall::DeviceAdded, 1, kDetectTimeoutMs)) {
        Fail("the phone was not detected");
        return false;
    }
    // The first detection supplies the device for the one stream used in the whole run. Nothing
    // here reopens it after a hang-up, so sending and receiving have to continue on it when the
    // phone returns.
    const uint16_t device = m_log.Of(HostCall::DeviceAdded).front().device.id;
    if (m_stream.Open(m_media->Media(), device, 0) != S_OK ||
        m_stream->RegisterDataCallback(m_sink.Unknown()) != S_OK) {
        Fail("no registered data stream on the phone");
        return false;
    }
    return true;
}

// The stop comes once every one of the last senders has called the module: one message on the
// line, the others waiting behind it. The ledger holds them to the same rules as the rest.
void CSoakRun::StopWhileSending() {
    if (!m_media || !m_media->IsLoaded() || !m_stream) {
        return;
    }
    std::atomic<uint32_t> calling{0};
    std::vector<std::thread> senders;
    for (uint32_t k = 0; k < kStopSenders; ++k) {
        senders.emplace_back([this, k, &calling] {
            const uint32_t sequence = m_options.messages + k;
            std::mt19937_64 random(m_options.seed * 7 + k);
            const uint32_t bodyBytes = DrawBodySize(random);
            m_toPhone.Plan(sequence, bodyBytes);
            std::vector<uint8_t> message;
            BuildLinkMessage(m_runId, Direction::HostToPhone, sequence, bodyBytes, message);
            m_toPhone.Started(sequence, NowMs());
            ++calling;
            const HRESULT hr =
                m_stream->SendData(static_cast<uint32_t>(message.size()), message.data());
            m_toPhone.Resolved(sequence, ResultOf(hr), NowMs());
            std::lock_guard<std::mutex> guard(m_stopLock);
            ++m_stopResults[hr];
        });
    }
    while (calling < kStopSenders) {
        std::this_thread::yield();
    }
    const double before = NowMs();
    m_media->Media()->Uninitialize();
    m_stopMs = NowMs() - before;
    for (std::thread& sender : senders) {
        sender.join();
    }
}

// Closes things in reverse order of use: the stream before the module it came from, then the
// phone, and last the report, whose reader ends only when the phone has let go of the pipe. Each
// part is tested first, because SetUp may have failed before reaching it.
void CSoakRun::TearDown() {
    if (m_stream) {
        m_stream->CloseStream();
        m_stream.Release();
    }
    if (m_media) {
        if (m_media->IsLoaded()) {
            m_media->Media()->Uninitialize();
        }
        m_media->Release();
        m_media.reset();
        // Gives the module's threads up to 15 s to end, so that one just finishing is not counted
        // as leaked. A thread that stays is still there in the reading that follows.
        WaitForThreadCountAtMost(m_readings.before.threads, kThreadsEndTimeoutMs);
        m_readings.after = m_gauge.Now();
    }
    // The peak includes the soak's own senders, scheduler and sampler, unlike the start reading,
    // which leaves out the workers.
    m_readings.peak = m_gauge.Peak();
    m_gauge.Stop();
    if (m_phone.IsRunning()) {
        m_phone.Stop();
    }
    m_report.Join();
}

// ---- the workers ----

void CSoakRun::StartWorkers() {
    // kWorkerThreads must equal the number of threads started here, or the start and end thread
    // counts will differ without a leak.
    m_hostSender.Start([this] { HostSender(); });
    m_phoneSender.Start([this] { PhoneSender(); });
    m_scheduler.Start([this] { HangupScheduler(); });
}

void CSoakRun::StopWorkers() {
    m_hostSender.Join(kJoinTimeoutMs);
    m_phoneSender.Join(kJoinTimeoutMs);
    {
        CMutexLock guard(m_triggerLock);
        m_stopping = true;
    }
    m_triggered.notify_all();
    m_scheduler.Join(kJoinTimeoutMs);
}

// Waits for the senders; takes the start readings after the warm-up, shows progress, and ends
// the process when nothing moves any more.
void CSoakRun::Monitor() {
    bool started = false;
    uint64_t lastProgress = 0;
    double lastMoveMs = NowMs();
    double lastShownMs = NowMs();
    while (m_hostDone < m_options.messages || m_phoneDone < m_options.messages) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kMonitorPollMs));
        if (Aborted()) {
            return;
        }
        if (!started && m_hostDone >= Warmup() && m_phoneDone >= Warmup()) {
            // Both senders are held in PassWarmup at this point, so the reading sees a quiet link.
            // Setting the event afterwards lets them go on.
            m_readings.start = m_gauge.Now(kWorkerThreads);
            m_baselineTaken.Set();
            started = true;
        }
        // The phone's report events count as progress too, so a large message that is being
        // retried does not look like a hang while its sender's count stands still.
        const uint64_t progress = m_hostDone + m_phoneDone + m_wire.Counts().events;
        if (progress != lastProgress) {
            lastProgress = progress;
            lastMoveMs = NowMs();
        } else if (NowMs() - lastMoveMs > kNoProgressMs) {
            std::printf("  FAILED: no progress for %u s: %u/%u messages to the phone, %u/%u "
                        "from it, %zu phone messages outstanding, link %s\n",
                        kNoProgressMs / 1000, m_hostDone.load(), m_options.messages,
                        m_phoneDone.load(), m_options.messages, m_wire.Outstanding(),
                        LinkUp() ? "up" : "down");
            std::fflush(stdout);
            // Leaves without running destructors, which would wait for the very threads that hang.
            // Because _Exit need not flush output either, stdout is flushed just before.
            std::_Exit(kExitNoProgress);
        }
        if (NowMs() - lastShownMs >= kProgressEveryMs) {
            lastShownMs = NowMs();
            std::fprintf(stderr, "[%s %.0f s] %u/%u to the phone, %u/%u from it, %u hang-ups\n",
                         FaultClassName(m_class), NowMs() / 1000, m_hostDone.load(),
                         m_options.messages, m_phoneDone.load(), m_options.messages,
                         m_hangupsIssued.load());
        }
    }
    if (!started) {
        m_readings.start = m_gauge.Now(kWorkerThreads);
        m_baselineTaken.Set();
    }
}

// At most 20 messages, and at most a tenth of the run: 10000 or 300 messages give 20, 100 give 10,
// and fewer than 10 give none, in which case the senders pause before their first message.
uint32_t CSoakRun::Warmup() const {
    return std::min(kWarmupMessages, m_options.messages / 10);
}

// The senders pause after the warm-up until the start readings are taken, so that the readings
// see the link up with every thread in place.
bool CSoakRun::PassWarmup(uint32_t sequence) {
    // Only the one message at the warm-up boundary waits; all others pass at once. False means the
    // start readings were not taken in time, and the caller then aborts the run.
    return sequence != Warmup() || WaitForEvent(m_baselineTaken, kReturnTimeoutMs);
}

// The books settle once every message has an outcome and every confirmed one was seen.
void CSoakRun::Settle() {
    const double deadline = NowMs() + kSettleTimeoutMs;
    // Both directions must settle. Running out of time is not recorded here; messages still open
    // are reported by Check as having no outcome.
    while (!(m_toPhone.Settled() && m_toHost.Settled()) && NowMs() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettlePollMs));
    }
}

// Compares counts over the whole log: 3 additions and 2 removals mean the link is up, 3 and 3 that
// it is down.
bool CSoakRun::LinkUp() const {
    return m_log.Count(HostCall::DeviceAdded) > m_log.Count(HostCall::DeviceRemoved);
}

bool CSoakRun::WaitLinkUp(uint32_t timeoutMs) {
    return m_log.WaitUntil(
        [](const std::vector<HostNotification>& all) {
            return CountOf(all, HostCall::DeviceAdded) > CountOf(all, HostCall::DeviceRemoved);
        },
        timeoutMs);
}

bool CSoakRun::WaitLinkDown(uint32_t timeoutMs) {
    return m_log.WaitUntil(
        [](const std::vector<HostNotification>& all) {
            return CountOf(all, HostCall::DeviceAdded) <= CountOf(all, HostCall::DeviceRemoved);
        },
        timeoutMs);
}

// The phone may send once the host has the device and the phone is in frame mode, both at
// once: a message the phone sends before the module has its identity is taken for the
// identity exchange and never reaches the stream.
bool CSoakRun::WaitPhoneReady() {
    for (;;) {
        if (!WaitLinkUp(kReturnTimeoutMs) || !m_wire.WaitFrameMode(kReturnTimeoutMs)) {
            return false;
        }
        // The line may have dropped while the second wait was running, so the first condition is
        // tested again; if it no longer holds, both waits are repeated.
        if (LinkUp()) {
            return true;
        }
    }
}

void CSoakRun::SendPhoneCommand(const std::string& line) {
    CMutexLock guard(m_commandLock);
    m_phone.SendCommand(line);
}

void CSoakRun::HostSender() {
    // Each worker has its own generator, seeded with a different multiple of the seed. Message
    // sizes therefore do not depend on how the threads happen to interleave.
    std::mt19937_64 random(m_options.seed * 3 + m_runId);
    std::vector<uint8_t> message;
    message.reserve(kLinkHeaderBytes + kMaxBodyBytes);
    for (uint32_t sequence = 0; sequence < m_options.messages && !Aborted(); ++sequence) {
        const uint32_t bodyBytes = DrawBodySize(random);
        m_toPhone.Plan(sequence, bodyBytes);
        if (!PassWarmup(sequence) || !WaitLinkUp(kReturnTimeoutMs)) {
            Fail("host: the phone did not come back within " +
                 std::to_string(kReturnTimeoutMs / 1000) + " s");
            m_abort = true;
            return;
        }
        BuildLinkMessage(m_runId, Direction::HostToPhone, sequence, bodyBytes, message);
        // The request is made before SendData so that the hang-up can fall inside the send. A body
        // of 30000 bytes counts as 251 fragments, giving a limit of 37 + 5 = 42 ms; an empty body
        // gives 5 ms.
        if (m_hangupPoints.count(sequence) != 0) {
            const size_t fragments = bodyBytes / kFragmentBytes + 1;
            TriggerHangup(static_cast<uint32_t>(fragments * kHangupMsPerFragment) +
                          kHangupMinDelayMs);
        }
        // Recorded before the send, because the phone may report the message on the reader thread
        // before SendData has returned.
        m_toPhone.Started(sequence, NowMs());
        const HRESULT hr =
            m_stream->SendData(static_cast<uint32_t>(message.size()), message.data());
        m_toPhone.Resolved(sequence, ResultOf(hr), NowMs());
        ++m_sendResults[hr];
        // Failed and refused sends count as well: Monitor waits for every message to have been
        // tried, not for every one to succeed.
        ++m_hostDone;
        // Without this wait the next message could find the link still listed as up and be sent
        // into the same lost line. A failure with another cause costs the full 15 s, after which
        // sending simply continues.
        if (FAILED(hr)) {
            // A lost line first shows as a failed send, then as the device's removal.
            WaitLinkDown(kLossNoticeMs);
        }
    }
}

void CSoakRun::PhoneSender() {
    std::mt19937_64 random(m_options.seed * 5 + m_runId);
    std::vector<uint8_t> message;
    std::string line;
    for (uint32_t sequence = 0; sequence < m_options.messages && !Aborted(); ++sequence) {
        const uint32_t bodyBytes = DrawBodySize(random);
        m_toHost.Plan(sequence, bodyBytes);
        if (!PassWarmup(sequence) || !WaitPhoneReady()) {
            Fail("phone: the phone did not come back within " +
                 std::to_string(kReturnTimeoutMs / 1000) + " s");
            m_abort = true;
            return;
        }
        // Continues when fewer than 4 commanded messages are open, so at most 4 are open after the
        // next command.
        if (!m_wire.WaitOutstandingBelow(kPhoneWindow, kWindowTimeoutMs)) {
            Fail("phone: its messages got no outcome for " +
                 std::to_string(kWindowTimeoutMs / 1000) + " s");
            m_abort = true;
            return;
        }
        BuildLinkMessage(m_runId, Direction::PhoneToHost, sequence, bodyBytes, message);
        line = "send " + HexText(message);
        // The ledger and the wire must know the message before the command goes out, since the
        // report about it arrives on another thread and could otherwise come first.
        m_toHost.Started(sequence, NowMs());
        m_wire.CommandSent(sequence);
        SendPhoneCommand(line);
        // Counts messages commanded, not confirmed. Their outcomes arrive later through the
        // report, which is why Settle is needed after the senders have ended.
        ++m_phoneDone;
    }
}

void CSoakRun::TriggerHangup(uint32_t delayMs) {
    {
        CMutexLock guard(m_triggerLock);
        m_triggers.push_back(delayMs);
    }
    m_triggered.notify_all();
}

// Hangs the phone up a random time into the send that asked for it; the phone comes back on a
// new line after --replug-after.
void CSoakRun::HangupScheduler() {
    std::mt19937_64 random(m_options.seed * 7 + m_runId);
    for (;;) {
        uint32_t delayMs = 0;
        {
            CMutexLock lock(m_triggerLock);
            lock.Wait(m_triggered, [this]() VEX_REQUIRES(m_triggerLock) {
                return m_stopping || !m_triggers.empty();
            });
            if (m_triggers.empty()) {
                return;
            }
            delayMs = m_triggers.front();
            m_triggers.erase(m_triggers.begin());
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<uint32_t>(0, delayMs)(random)));
        SendPhoneCommand("hangup");
        ++m_hangupsIssued;
    }
}

// ---- checks and the summary ----

void CSoakRun::CheckDirection(const LedgerTotals& totals, Direction direction) {
    const std::string name = DirectionName(direction);
    for (const LedgerCount& field : kLedgerCounts) {
        const uint64_t count = totals.*field.count;
        if (field.mustStayZero != nullptr && count != 0) {
            Fail(name + ": " + std::to_string(count) + " " + field.mustStayZero);
        }
    }
    if (totals.longestMs > kMessageBoundMs) {
        Fail(name + ": message #" + std::to_string(totals.longestSequence) + " took " +
             std::to_string(static_cast<int>(totals.longestMs)) + " ms");
    }
}

void CSoakRun::Check(const LedgerTotals& toPhone, const LedgerTotals& toHost,
                     const WireCounts& wire) {
    CheckDirection(toPhone, Direction::HostToPhone);
    CheckDirection(toHost, Direction::PhoneToHost);
    if (m_stopMs > kStopBoundMs) {
        Fail("the stop behind " + std::to_string(kStopSenders) + " senders took " +
             std::to_string(static_cast<long>(m_stopMs)) + " ms");
    }
    for (const auto& result : m_stopResults) {
        if (result.first != S_OK && result.first != kSendFailed && result.first != kPortClosed) {
            Fail("a send behind the stop ended with " + HResultText(result.first));
        }
    }
    const uint32_t issued = m_hangupsIssued;
    if (issued != m_options.hangups) {
        Fail(std::to_string(issued) + " of " + std::to_string(m_options.hangups) +
             " hang-ups issued");
    }
    if (m_devicesAdded != issued + 1u) {
        Fail("the phone was detected " + std::to_string(m_devicesAdded) + " times for " +
             std::to_string(issued) + " hang-ups");
    }
    if (m_closedBeforeStop < issued) {
        Fail("the stream heard NotifyClosed " + std::to_string(m_closedBeforeStop) + " times for " +
             std::to_string(issued) + " hang-ups");
    }
    if (m_sink.BadHeaders() != 0) {
        Fail(std::to_string(m_sink.BadHeaders()) + " messages reached the host without a link "
                                                   "header");
    }
    if (wire.unreadable != 0) {
        Fail(std::to_string(wire.unreadable) + " lines of the phone's report were unreadable");
    }
    CheckResources();
}

void CSoakRun::CheckResources() {
    const Readings& r = m_readings;
    for (const ResourceGauge& gauge : kResourceGauges) {
        const double growth = gauge.read(r.end) - gauge.read(r.start);
        const bool released =
            !gauge.releasedWithModule || gauge.read(r.after) <= gauge.read(r.before);
        if (growth > gauge.growthLimit || (growth < 0 && !gauge.mayFall) || !released) {
            Fail(std::string(gauge.row) + " changed: " + Whole(gauge.read(r.start)) +
                 " at the start, " + Whole(gauge.read(r.end)) + " at the end, " +
                 Whole(gauge.read(r.before)) + " before Initialize, " + Whole(gauge.read(r.after)) +
                 " after Uninitialize");
        }
    }
}

void CSoakRun::PrintSummary(const LedgerTotals& toPhone, const LedgerTotals& toHost,
                            const WireCounts& wire) const {
    PrintBooks(toPhone, toHost);
    PrintWire(wire);
    std::printf("  SendData results: %s\n", ResultsText(m_sendResults).c_str());
    std::printf("  stop behind %u senders: %.0f ms; their results: %s\n", kStopSenders, m_stopMs,
                ResultsText(m_stopResults).c_str());
    std::printf("  hang-ups: %u issued, %" PRIu64 " on the phone's report, %zu survived (phone "
                "detected again), NotifyClosed %zu\n",
                m_hangupsIssued.load(), wire.hangups, m_devicesAdded > 0 ? m_devicesAdded - 1 : 0,
                m_closedBeforeStop);
    PrintResources();
    std::printf("  time: %.0f s\n", m_elapsedMs / 1000);
}

void CSoakRun::PrintResources() const {
    const Readings& r = m_readings;
    std::printf("  %-14s %10s %10s %10s %16s %16s\n", "resources", "start", "end", "peak",
                "before Init", "after Uninit");
    for (const ResourceGauge& gauge : kResourceGauges) {
        std::printf("  %-14s %10.0f %10.0f %10.0f %16.0f %16.0f\n", gauge.row, gauge.read(r.start),
                    gauge.read(r.end), gauge.read(r.peak), gauge.read(r.before),
                    gauge.read(r.after));
    }
}

void CSoakRun::PrintVerdict(const LedgerTotals& toPhone, const LedgerTotals& toHost) const {
    for (const LedgerTotals* totals : {&toPhone, &toHost}) {
        for (const std::string& sample : totals->samples) {
            std::printf("  difference: %s\n", sample.c_str());
        }
    }
    PrintFailures();
    std::printf("  result: %s\n", HasFailures() ? "FAIL" : "PASS");
    std::fflush(stdout);
}

void CSoakRun::PrintFailures() const {
    CMutexLock guard(m_failureLock);
    for (const std::string& failure : m_failures) {
        std::printf("  FAILED: %s\n", failure.c_str());
    }
}

bool CSoakRun::HasFailures() const {
    CMutexLock guard(m_failureLock);
    return !m_failures.empty();
}

} // namespace soak
