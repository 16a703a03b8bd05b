// The machine's own limit for a stop-and-wait link: two processes exchange a 130-byte frame and
// a 10-byte answer over a pseudo-terminal, one round at a time. The phone's part is a plain
// blocking loop on the master side; the PC's part, on the slave side, takes what comes in one
// of five ways: a blocking read, a poll and a read, a reader thread that hands the bytes to the
// thread that answers or sends next (one hand-off), the same with both threads kept to one
// processor, as the serial port keeps its comm-event and dispatch threads, or a reader thread, a
// relay thread and that thread (two hand-offs). Both directions are measured: sending (the PC
// writes the frame) and receiving (the phone writes it).
//
//   ptyfloor [--rounds N] [--figures]
#include "bench/BenchSupport.h"
#include "platform/Event.h"
#include "platform/Mutex.h"
#include "platform/Processor.h"
#include "platform/ThreadAnnotations.h"
#include "tools/platform/Descriptor.h"
#include "tools/platform/ExecutablePath.h"
#include "tools/platform/Readiness.h"
#include "tools/platform/posix/ChildProcess.h"
#include "tools/platform/posix/FarEndLine.h"
#include "tools/platform/posix/PseudoTerminal.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kFrameBytes = 130; // a full fragment: 120 data bytes in its frame
constexpr size_t kAnswerBytes = 10; // an acknowledgement frame
constexpr int kDefaultRounds = 2000;
constexpr uint8_t kGoByte = 0x47; // the PC has the line open: a leading phone may begin
// No round takes near this long; a wait that does has lost its peer and ends the measurement.
constexpr int64_t kRoundLimitUs = 10 * 1000 * 1000;

const char* const kHelp = R"(ptyfloor: the round-trip floor of a pseudo-terminal on this machine

  ptyfloor [--rounds N] [--figures]

Two processes exchange a 130-byte frame and a 10-byte answer over a pseudo-terminal, N rounds
(default 2000) for each direction and each way the PC side takes its input: a blocking read, a
poll and a read, one thread hand-off, one hand-off between threads kept to one processor, two
thread hand-offs. Prints median, p90 and p99 per round in microseconds, and the ratio of each
median to the poll's. --figures prints one line "floor DIRECTION WAY MEDIAN P90 P99" per
measurement instead (linkbench reads these).
)";

enum class Direction { Send, Receive };
enum class Way { Blocking, Poll, OneHandOff, OneHandOffOneProcessor, TwoHandOffs };

const char* DirectionName(Direction direction) {
    return direction == Direction::Send ? "send" : "receive";
}

const char* WayName(Way way) {
    switch (way) {
    case Way::Blocking:
        return "blocking";
    case Way::Poll:
        return "poll";
    case Way::OneHandOff:
        return "handoff1";
    case Way::OneHandOffOneProcessor:
        return "handoff1cpu";
    default:
        return "handoff2";
    }
}

// Reads exactly count bytes; waits with poll first when asked to. False when the line ends or
// nothing comes within the round limit.
bool ReadExactly(int fd, uint8_t* buffer, size_t count, bool pollFirst) {
    const double deadline = bench::NowMicros() + static_cast<double>(kRoundLimitUs);
    size_t got = 0;
    while (got < count) {
        if (pollFirst) {
            ReadinessEntry entry;
            entry.fd = fd;
            entry.wantRead = true;
            // An interrupted wait also returns 0; only the deadline ends the round.
            const int ready = WaitForReadiness(&entry, 1, kRoundLimitUs);
            if (ready < 0 || entry.hungUp || (ready == 0 && bench::NowMicros() > deadline)) {
                return false;
            }
        }
        const TransferResult result = ReadSome(fd, buffer + got, count - got);
        if (result.state == TransferState::Done) {
            got += result.count;
        } else if (result.state != TransferState::WouldBlock) {
            return false;
        }
    }
    return true;
}

bool WriteExactly(int fd, const uint8_t* data, size_t count) {
    size_t put = 0;
    while (put < count) {
        const TransferResult result = WriteSome(fd, data + put, count - put);
        if (result.state == TransferState::Done) {
            put += result.count;
        } else if (result.state != TransferState::WouldBlock) {
            return false;
        }
    }
    return true;
}

// ---- the phone's side: a child process on the master ----

int RunPhone(bool leads, int rounds) {
    CPseudoTerminal terminal;
    if (!terminal.Create()) {
        return 1;
    }
    std::printf("%s\n", terminal.SlavePath().c_str());
    std::fflush(stdout);
    const int fd = terminal.MasterFd();
    uint8_t frame[kFrameBytes] = {};
    uint8_t answer[kAnswerBytes] = {};
    if (leads && !ReadExactly(fd, answer, 1, false)) {
        return 1;
    }
    for (int i = 0; i < rounds; ++i) {
        const bool ok = leads ? WriteExactly(fd, frame, sizeof frame) &&
                                    ReadExactly(fd, answer, sizeof answer, false)
                              : ReadExactly(fd, frame, sizeof frame, false) &&
                                    WriteExactly(fd, answer, sizeof answer);
        if (!ok) {
            return 1;
        }
    }
    // Closing the master at once would hang up the line before the last answer is read: the
    // phone stays until the PC has closed its side.
    while (ReadExactly(fd, answer, 1, false)) {
    }
    return 0;
}

// ---- the PC's side ----

// Passes "the bytes are in" from one thread to the next, one round at a time.
class CHandOff {
public:
    void Post() {
        CMutexLock lock(m_mutex);
        ++m_posted;
        m_changed.notify_one();
    }
    void Take() {
        CMutexLock lock(m_mutex);
        lock.Wait(m_changed, [this]() VEX_REQUIRES(m_mutex) { return m_posted > m_taken; });
        ++m_taken;
    }

private:
    CMutex m_mutex; // guards both counts
    std::condition_variable m_changed;
    uint64_t m_posted VEX_GUARDED_BY(m_mutex) = 0;
    uint64_t m_taken VEX_GUARDED_BY(m_mutex) = 0;
};

// The PC's input path of one way: Take returns when the next incoming frame or answer is in.
class CPcInput {
public:
    CPcInput(int fd, Way way, size_t bytes, int rounds)
        : m_fd(fd), m_way(way), m_bytes(bytes), m_buffer(bytes) {
        if (way != Way::Blocking && way != Way::Poll) {
            // The taker is the thread that makes this input; one way keeps both to its processor.
            const CProcessor processor =
                way == Way::OneHandOffOneProcessor ? CProcessor::OfCallingThread() : CProcessor();
            processor.KeepCallingThread();
            m_reader = std::thread([this, rounds, processor] {
                processor.KeepCallingThread();
                ReadRounds(rounds);
            });
        }
        if (way == Way::TwoHandOffs) {
            m_relay = std::thread([this, rounds] { RelayRounds(rounds); });
        }
    }
    // The threads end after their rounds, or when the line ends (the take then never comes).
    ~CPcInput() {
        if (m_reader.joinable()) {
            m_reader.join();
        }
        if (m_relay.joinable()) {
            m_relay.join();
        }
    }

    bool Take() {
        switch (m_way) {
        case Way::Blocking:
            return ReadExactly(m_fd, m_buffer.data(), m_bytes, false);
        case Way::Poll:
            return ReadExactly(m_fd, m_buffer.data(), m_bytes, true);
        case Way::OneHandOff:
        case Way::OneHandOffOneProcessor:
            m_read.Take();
            return !m_failed;
        default:
            m_relayed.Take();
            return !m_failed;
        }
    }

private:
    void ReadRounds(int rounds) {
        // Every round is posted, also after a failure, so that no taker waits for good.
        for (int i = 0; i < rounds; ++i) {
            if (!m_failed) {
                m_failed = !ReadExactly(m_fd, m_buffer.data(), m_bytes, true);
            }
            m_read.Post();
        }
    }
    void RelayRounds(int rounds) {
        for (int i = 0; i < rounds; ++i) {
            m_read.Take();
            m_relayed.Post();
        }
    }

    int m_fd;
    Way m_way;
    size_t m_bytes;
    std::vector<uint8_t> m_buffer;
    std::atomic<bool> m_failed{false};
    CHandOff m_read;
    CHandOff m_relayed;
    std::thread m_reader;
    std::thread m_relay;
};

// Per-round times in microseconds: sending, from the frame's write to the answer's arrival;
// receiving, from one frame's arrival to the next (the PC's answer between them).
bool RunPc(int fd, Direction direction, Way way, int rounds, std::vector<double>& micros) {
    const bool sending = direction == Direction::Send;
    const uint8_t out[kFrameBytes] = {};
    CPcInput input(fd, way, sending ? kAnswerBytes : kFrameBytes, rounds);
    if (!sending && !WriteExactly(fd, &kGoByte, 1)) {
        return false;
    }
    double last = 0;
    for (int i = 0; i < rounds; ++i) {
        const double start = bench::NowMicros();
        if (sending) {
            if (!WriteExactly(fd, out, kFrameBytes) || !input.Take()) {
                return false;
            }
            micros.push_back(bench::NowMicros() - start);
            continue;
        }
        if (!input.Take()) {
            return false;
        }
        const double now = bench::NowMicros();
        if (i > 0) {
            micros.push_back(now - last);
        }
        last = now;
        if (!WriteExactly(fd, out, kAnswerBytes)) {
            return false;
        }
    }
    return true;
}

std::string ReadLine(int fd) {
    std::string line;
    uint8_t byte = 0;
    while (ReadExactly(fd, &byte, 1, true) && byte != '\n') {
        line.push_back(static_cast<char>(byte));
    }
    return line;
}

bool Measure(Direction direction, Way way, int rounds, std::vector<double>& micros) {
    CChildProcess phone;
    std::string error;
    const std::vector<std::string> args = {"--phone",
                                           direction == Direction::Send ? "answer" : "lead",
                                           "--rounds", std::to_string(rounds)};
    if (!phone.Start(ExecutablePath(), args, {}, error)) {
        std::fprintf(stderr, "ptyfloor: %s\n", error.c_str());
        return false;
    }
    const std::string slave = ReadLine(phone.OutputFd());
    CDescriptor line(slave.empty() ? -1 : OpenSerialDevice(slave));
    if (!line.IsOpen() || (way == Way::Blocking && !SetBlocking(line.Get()))) {
        std::fprintf(stderr, "ptyfloor: the pseudo-terminal did not open\n");
        return false;
    }
    // The PC's side runs on a thread of its own, so that a way that keeps it to one processor
    // leaves the ways after it free.
    bool ok = false;
    std::thread pc([&] { ok = RunPc(line.Get(), direction, way, rounds, micros); });
    pc.join();
    line.Close();
    return phone.Wait(INFINITE) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = kDefaultRounds;
    bool figures = false;
    const char* phoneRole = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--figures") {
            figures = true;
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--phone" && i + 1 < argc) {
            phoneRole = argv[++i];
        } else {
            std::fprintf(stderr, "ptyfloor: unknown option '%s' (see --help)\n", arg.c_str());
            return 2;
        }
    }
    if (rounds < 2) {
        std::fprintf(stderr, "ptyfloor: --rounds needs a number of at least 2\n");
        return 2;
    }
    if (phoneRole != nullptr) {
        return RunPhone(std::strcmp(phoneRole, "lead") == 0, rounds);
    }
    if (!figures) {
        std::printf("pseudo-terminal round trip, 130-byte frame and 10-byte answer, %d rounds\n",
                    rounds);
        std::printf("%-8s %-11s %10s %8s %8s %10s\n", "dir", "PC side", "median us", "p90 us",
                    "p99 us", "/poll");
    }
    for (Direction direction : {Direction::Send, Direction::Receive}) {
        double pollMedian = 0;
        for (Way way : {Way::Poll, Way::Blocking, Way::OneHandOff, Way::OneHandOffOneProcessor,
                        Way::TwoHandOffs}) {
            std::vector<double> micros;
            if (!Measure(direction, way, rounds, micros)) {
                return 1;
            }
            const bench::Spread spread = bench::SpreadOf(micros);
            pollMedian = way == Way::Poll ? spread.median : pollMedian;
            std::printf(figures ? "floor %s %s %.1f %.1f %.1f\n" : "%-8s %-11s %10.1f %8.1f %8.1f",
                        DirectionName(direction), WayName(way), spread.median, spread.p90,
                        spread.p99);
            if (!figures) {
                std::printf(" %10.2f\n", spread.median / pollMedian);
            }
        }
    }
    return 0;
}
