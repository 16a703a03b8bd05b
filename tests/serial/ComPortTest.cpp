// The COM port on real pseudo-terminals: the master side plays the far end of the line, and
// $VEX_HOME/dosdevices/comN links name the slave. A pseudo-terminal has no modem lines, so what
// only modem lines can show (CTS off at open, CTS rising and falling, lines that can no longer
// be read) is played by an in-process stand-in for the modem lines, CStandInModemLines.
#include "platform/ComPortNames.h"
#include "platform/SerialDevice.h"
#include "platform/posix/ModemLineSource.h"
#include "serial/CComPortImpl.h"
#include "support/JoiningThread.h"
#include "support/VexResults.h"
#include "support/WaitUntil.h"
#include "toolkit/VexTools.h"
#include "tools/platform/posix/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kGenerousMs = 20000;

int64_t MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

size_t ThreadCount() {
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(tasks);
    }
    return count;
}

// A joined thread can stay listed in /proc/self/task for a moment after it has ended, so the
// count is waited for rather than read once. At most: the baseline itself may still include a
// thread of the test before that was on its way out.
bool ThreadCountFallsTo(size_t expected) {
    return WaitUntil([expected] { return ThreadCount() <= expected; });
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Bytes Pattern(size_t count, uint8_t seed) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    }
    return bytes;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The far end: blocking writes into the master side.
void FarWrite(int master, const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(master, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(put, 0) << "errno " << errno;
        done += static_cast<size_t>(put);
    }
}

// The far end: reads until count bytes are in or nothing comes for timeoutMs.
Bytes FarRead(int master, size_t count, uint32_t timeoutMs = kGenerousMs) {
    Bytes bytes;
    uint8_t chunk[4096];
    while (bytes.size() < count) {
        pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(timeoutMs)) <= 0) {
            break;
        }
        const ssize_t got = read(master, chunk, std::min(sizeof chunk, count - bytes.size()));
        if (got <= 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

// Plays the modem lines that a pseudo-terminal lacks: CTS as the test sets it, lines that can
// no longer be read on request, and a count of the DTR and RTS raises.
class CStandInModemLines : public CModemLineSource {
public:
    std::atomic<bool> cts{true};
    std::atomic<bool> failing{false};
    std::atomic<int> raises{0};

    bool ReadCts(int /*fd*/, bool& value) override {
        if (failing) {
            errno = EIO;
            return false;
        }
        value = cts;
        return true;
    }
    bool RaiseDtrRts(int /*fd*/) override {
        ++raises;
        return true;
    }
};

// Collects the log lines that name one HRESULT.
class CLogCount {
public:
    explicit CLogCount(const std::string& hresult) : m_hresult(hresult) {
        VexSetLogSink(&CLogCount::Collect, this);
    }
    CLogCount(const CLogCount&) = delete;
    CLogCount& operator=(const CLogCount&) = delete;
    ~CLogCount() { VexSetLogSink(nullptr, nullptr); }

    int Count() const { return m_count; }

private:
    static int Collect(void* context, const char* line) {
        auto* self = static_cast<CLogCount*>(context);
        if (std::string(line).find(self->m_hresult) != std::string::npos) {
            ++self->m_count;
        }
        return 0;
    }

    std::string m_hresult;
    std::atomic<int> m_count{0};
};

// A port that records what its handlers see. By default its frame handler reads what is
// queued; tests that read with Read themselves make it leave the input alone.
class CTestPort : public CComPortImpl {
public:
    using FrameHandler = std::function<bool(CTestPort&)>;

    ~CTestPort() override { Close(); }

    using CComPortImpl::SetModemLineSource;

    // Set before Open.
    void LeaveInput() {
        SetFrameHandler([](CTestPort&) { return false; });
    }
    void SetFrameHandler(FrameHandler handler) { m_frameHandler = std::move(handler); }

    Bytes Received() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    int LineUps() const { return m_lineUps; }
    int LineDowns() const { return m_lineDowns; }
    int PortErrors() const { return m_portErrors; }
    int FrameHandlerCalls() const { return m_frameHandlerCalls; }
    int TextHandlerCalls() const { return m_textHandlerCalls; }

    bool WaitForReceived(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kGenerousMs),
                                  [&] { return m_received.size() >= count; });
    }

protected:
    HRESULT OnBytesReceived(uint32_t count, const uint8_t* data) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.insert(m_received.end(), data, data + count);
        }
        m_changed.notify_all();
        return S_OK;
    }
    HRESULT OnLineUp() override {
        ++m_lineUps;
        return S_OK;
    }
    HRESULT OnLineDown() override {
        ++m_lineDowns;
        return S_OK;
    }
    HRESULT OnPortError() override {
        ++m_portErrors;
        return S_OK;
    }
    bool ReadFrameInput() override {
        ++m_frameHandlerCalls;
        return m_frameHandler ? m_frameHandler(*this) : CComPortImpl::ReadFrameInput();
    }
    bool ReadTextInput() override {
        ++m_textHandlerCalls;
        return CComPortImpl::ReadTextInput();
    }

private:
    FrameHandler m_frameHandler;
    std::atomic<int> m_lineUps{0};
    std::atomic<int> m_lineDowns{0};
    std::atomic<int> m_portErrors{0};
    std::atomic<int> m_frameHandlerCalls{0};
    std::atomic<int> m_textHandlerCalls{0};
    std::mutex m_mutex; // guards m_received
    std::condition_variable m_changed;
    Bytes m_received;
};

// Each test has its own store with a dosdevices directory and a fresh pseudo-terminal.
class ComPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/comport-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_home = pattern;
        setenv("VEX_HOME", m_home.c_str(), 1);
        std::filesystem::create_directories(m_home + "/dosdevices");
        ASSERT_TRUE(m_pty.Create());
        MapCom(3, m_pty.SlavePath());
        // A first thread may bring helper threads of the runtime (the thread sanitizer's);
        // they are part of the baseline.
        std::thread([] {}).join();
        m_baselineThreads = ThreadCount();
    }

    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }

    void MapCom(unsigned number, const std::string& target) {
        const std::string link = m_home + "/dosdevices/com" + std::to_string(number);
        unlink(link.c_str());
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    }

    int Master() const { return m_pty.MasterFd(); }
    // The open record of a trace of COM3, without its time stamp.
    std::string TracedOpenOfCom3() const {
        return "open COM3 " + m_home + "/dosdevices/com3 115200 8N1 " + m_pty.SlavePath();
    }

    // Waits until the port's input queue holds count bytes.
    static bool WaitForQueued(const CComPortImpl& port, uint32_t count) {
        return WaitUntil([&] { return port.QueuedInputBytes() == count; });
    }

    std::string m_home;
    CPseudoTerminal m_pty;
    size_t m_baselineThreads = 0;
};

TEST_F(ComPortTest, OpenSetsRawEightNoneOneAt115200ThroughTheComMapping) {
    // Start from a cooked, flow-controlled 7E2 line at 9600 baud.
    termios cooked{};
    ASSERT_EQ(tcgetattr(Master(), &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_iflag |= IXON | IXOFF | ICRNL | ISTRIP;
    cooked.c_oflag |= OPOST;
    cooked.c_cflag = (cooked.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    cooked.c_cflag &= ~CLOCAL;
    cfsetispeed(&cooked, B9600);
    cfsetospeed(&cooked, B9600);
    ASSERT_EQ(tcsetattr(Master(), TCSANOW, &cooked), 0);

    CTestPort port;
    ASSERT_EQ(port.Open("COM3"), S_OK);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_TRUE(port.IsLineUp());

    termios line{};
    ASSERT_EQ(tcgetattr(Master(), &line), 0);
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B115200));
    EXPECT_EQ(m_pty.SlaveBaudRate(), 115200u);
    struct FlagCase {
        const char* name;
        tcflag_t flags;
        tcflag_t mask;
        tcflag_t expected;
    };
    const FlagCase cases[] = {
        {"8 data bits", line.c_cflag, CSIZE, CS8},
        {"no parity", line.c_cflag, PARENB, 0},
        {"one stop bit", line.c_cflag, CSTOPB, 0},
        {"no hardware flow control", line.c_cflag, CRTSCTS, 0},
        {"modem status ignored, receiver on", line.c_cflag, CLOCAL | CREAD, CLOCAL | CREAD},
        {"no XON/XOFF", line.c_iflag, IXON | IXOFF | IXANY, 0},
        {"input untranslated", line.c_iflag, ICRNL | INLCR | IGNCR | ISTRIP | INPCK, 0},
        {"output unprocessed", line.c_oflag, OPOST, 0},
        {"no line editing, echo or signals", line.c_lflag, ICANON | ECHO | ISIG | IEXTEN, 0},
    };
    for (const FlagCase& c : cases) {
        EXPECT_EQ(c.flags & c.mask, c.expected) << c.name;
    }

    // The threads serve the line: bytes from the far end reach the read handler.
    FarWrite(Master(), Text("hello"));
    ASSERT_TRUE(port.WaitForReceived(5));
    EXPECT_EQ(port.Received(), Text("hello"));
}

TEST_F(ComPortTest, ComNamesMapToTheirLinkOrToTheSerialDevice) {
    MapCom(8, m_home + "/no-such-device");
    const std::string dosdevices = m_home + "/dosdevices/com";
    struct Case {
        const char* name;
        std::string expected;
    };
    const Case cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM255", "/dev/ttyS254"},
        {"COM3", dosdevices + "3"},
        {"COM8", dosdevices + "8"}, // dangling: still the mapping, never the fallback
        {"COM0", ""},
        {"COM256", ""},
        {"COM01", ""},
        {"COM", ""},
        {"COM3x", ""},
        {"com3", ""},
        {"LPT1", ""},
        {"COM1/../../etc/passwd", ""},
        {"../COM3", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ComDevicePath(c.name), c.expected) << c.name;
    }
    EXPECT_EQ(ComDevicePath(nullptr), "");
}

TEST_F(ComPortTest, OpenThatFailsReturnsPortSetupAndStartsNoThreads) {
    const std::string regularFile = m_home + "/plain-file";
    std::ofstream(regularFile) << "not a terminal";
    MapCom(4, m_home + "/no-such-device");
    MapCom(5, m_home);
    MapCom(6, regularFile);
    struct Case {
        const char* what;
        const char* name;
    };
    std::vector<Case> cases = {
        {"dangling link", "COM4"},
        {"link to a directory", "COM5"},
        {"link to a regular file", "COM6"},
        {"not a COM name", "LPT1"},
        {"no name", nullptr},
    };
    if (access("/dev/ttyS254", F_OK) != 0) {
        cases.push_back({"no link and no serial device", "COM255"});
    }
    for (const Case& c : cases) {
        CLogCount logged("0x8004360E");
        CTestPort port;
        EXPECT_EQ(port.Open(c.name), kPortSetup) << c.what;
        EXPECT_FALSE(port.IsOpen()) << c.what;
        EXPECT_TRUE(ThreadCountFallsTo(m_baselineThreads)) << c.what;
        EXPECT_EQ(logged.Count(), 1) << c.what;
    }

    // A failed open also leaves the port that was open before closed and released.
    CTestPort port;
    ASSERT_EQ(port.Open("COM3"), S_OK);
    EXPECT_EQ(port.Open("COM4"), kPortSetup);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(ThreadCountFallsTo(m_baselineThreads));
    CTestPort other;
    EXPECT_EQ(other.Open("COM3"), S_OK);
}

TEST_F(ComPortTest, SecondOpenerIsRefusedUntilTheFirstCloses) {
    CTestPort first;
    ASSERT_EQ(first.Open("COM3"), S_OK);
    CTestPort second;
    EXPECT_EQ(second.Open("COM3"), kPortSetup);

    // Another opener of the device itself is kept out too: by exclusive mode, or (for root,
    // whom exclusive mode lets through) by the lock.
    const int intruder = open(m_pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (intruder >= 0) {
        int exclusive = 0;
        EXPECT_EQ(ioctl(intruder, TIOCGEXCL, &exclusive), 0);
        EXPECT_NE(exclusive, 0);
        EXPECT_NE(flock(intruder, LOCK_EX | LOCK_NB), 0);
        close(intruder);
    } else {
        EXPECT_EQ(errno, EBUSY);
    }

    // The refused openers changed nothing for the first.
    ASSERT_EQ(first.Write(3, Text("abc").data()), S_OK);
    EXPECT_EQ(FarRead(Master(), 3), Text("abc"));
    FarWrite(Master(), Text("xyz"));
    ASSERT_TRUE(first.WaitForReceived(3));

    // Closing releases exclusive mode (a user who is not root could open the device again)
    // and the lock.
    ASSERT_EQ(first.Close(), S_OK);
    const int after = open(m_pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(after, 0);
    int exclusive = 1;
    EXPECT_EQ(ioctl(after, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    close(after);

    EXPECT_EQ(second.Open("COM3"), S_OK);
    EXPECT_EQ(second.Close(), S_OK);
    EXPECT_EQ(first.Open("COM3"), S_OK);
    ASSERT_EQ(first.Write(2, Text("ok").data()), S_OK);
    EXPECT_EQ(FarRead(Master(), 2), Text("ok"));
}

TEST_F(ComPortTest, SetBaudRateChangesRateTimeoutsAndBuffersOnlyOnAChange) {
    CTestPort port;
    EXPECT_EQ(port.SetBaudRate(19200), kPortClosed);
    port.LeaveInput();
    ASSERT_EQ(port.Open("COM3"), S_OK);

    FarWrite(Master(), Text("12345"));
    ASSERT_TRUE(WaitForQueued(port, 5));
    EXPECT_EQ(port.SetBaudRate(115200), S_OK); // the rate it has: nothing changes
    EXPECT_EQ(port.QueuedInputBytes(), 5u);
    EXPECT_EQ(port.SetBaudRate(19200), S_OK);
    EXPECT_EQ(m_pty.SlaveBaudRate(), 19200u);
    EXPECT_EQ(port.QueuedInputBytes(), 0u); // purged
    EXPECT_EQ(port.SetBaudRate(12345), kPortSetup);
    EXPECT_EQ(m_pty.SlaveBaudRate(), 19200u);

    // The read time-outs of each rate, seen in how long a read of 64 bytes takes when only
    // 3 come: at 19200 baud the 10 ms gap after the third byte ends it long before the total
    // of 1000 ms; at other rates the total of 500 ms + 1 ms per byte runs out.
    struct Case {
        uint32_t rate;
        int64_t atLeastMs;
        int64_t belowMs;
    };
    const Case cases[] = {{19200, 0, 900}, {115200, 500, kGenerousMs}, {19200, 0, 900}};
    for (const Case& c : cases) {
        ASSERT_EQ(port.SetBaudRate(c.rate), S_OK);
        FarWrite(Master(), Text("abc"));
        ASSERT_TRUE(WaitForQueued(port, 3));
        uint8_t buffer[64];
        uint32_t count = sizeof buffer;
        const auto start = Clock::now();
        EXPECT_TRUE(port.Read(buffer, count)) << c.rate;
        const int64_t elapsed = MillisecondsSince(start);
        EXPECT_EQ(count, 3u) << c.rate;
        EXPECT_GE(elapsed, c.atLeastMs) << c.rate;
        EXPECT_LT(elapsed, c.belowMs) << c.rate;
    }

    // With nothing to read, the total time-out at 19200 baud ends the read empty.
    ASSERT_EQ(port.SetBaudRate(19200), S_OK);
    uint8_t buffer[8];
    uint32_t count = sizeof buffer;
    const auto start = Clock::now();
    EXPECT_FALSE(port.Read(buffer, count));
    EXPECT_GE(MillisecondsSince(start), 900);
    EXPECT_EQ(count, 0u);
}

// A driver keeps time-outs as device state, so the open sets those of the open rate rather
// than keep what the last opener left (19200 baud's here) or none: a read of 64 bytes when
// only 3 come waits out the total of 500 ms + 1 ms per byte, neither ending at 19200 baud's
// 10 ms gap nor waiting for the port's own limit of 5000 ms.
TEST_F(ComPortTest, OpenSetsTheTimeoutsOfTheOpenRate) {
    CTestPort port;
    port.LeaveInput();
    ASSERT_EQ(port.Open("COM3"), S_OK);
    ASSERT_EQ(port.SetBaudRate(19200), S_OK);
    ASSERT_EQ(port.Close(), S_OK);
    ASSERT_EQ(port.Open("COM3"), S_OK);
    FarWrite(Master(), Text("abc"));
    ASSERT_TRUE(WaitForQueued(port, 3));
    uint8_t buffer[64];
    uint32_t count = sizeof buffer;
    const auto start = Clock::now();
    EXPECT_TRUE(port.Read(buffer, count));
    EXPECT_EQ(count, 3u);
    const int64_t elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 500);
    EXPECT_LT(elapsed, 2500);
}

TEST_F(ComPortTest, QueriesReportQueuedInputCtsAndPurge) {
    CTestPort port;
    uint32_t status = 0xFFFF;
    EXPECT_FALSE(port.GetModemStatus(status));
    EXPECT_FALSE(port.Purge(PURGE_RXCLEAR));
    EXPECT_EQ(port.QueuedInputBytes(), 0u);

    port.LeaveInput();
    ASSERT_EQ(port.Open("COM3"), S_OK);
    ASSERT_TRUE(port.GetModemStatus(status));
    EXPECT_EQ(status, MS_CTS_ON); // no modem lines: on while the far end is there
    FarWrite(Master(), Text("queued"));
    ASSERT_TRUE(WaitForQueued(port, 6));
    EXPECT_TRUE(port.Purge(PURGE_TXABORT | PURGE_TXCLEAR));
    EXPECT_EQ(port.QueuedInputBytes(), 6u);
    EXPECT_TRUE(port.Purge(PURGE_RXABORT | PURGE_RXCLEAR));
    EXPECT_EQ(port.QueuedInputBytes(), 0u);
}

TEST_F(ComPortTest, WriteSendsEveryChunkIntact) {
    CTestPort port;
    EXPECT_EQ(port.Write(3, Text("abc").data()), kPortClosed);
    ASSERT_EQ(port.Open("COM3"), S_OK);

    const Bytes data = Pattern(10000, 1);
    std::thread farEnd([&] { EXPECT_EQ(FarRead(Master(), data.size()), data); });
    EXPECT_EQ(port.Write(static_cast<uint32_t>(data.size()), data.data()), S_OK);
    farEnd.join();

    EXPECT_EQ(port.Write(0, nullptr), S_OK);
    EXPECT_EQ(port.Write(5, nullptr), kInvalidArg);
    ASSERT_EQ(port.Write(1, Text("!").data()), S_OK);
    EXPECT_EQ(FarRead(Master(), 2, 200), Text("!")); // the empty writes sent nothing

    ASSERT_EQ(port.Close(), S_OK);
    EXPECT_EQ(port.Write(3, Text("abc").data()), kPortClosed);
}

TEST_F(ComPortTest, WriteThatTheLineDoesNotTakeInTimeFails) {
    CTestPort port;
    ASSERT_EQ(port.Open("COM3"), S_OK);
    // The far end never reads, so the line's buffers fill and a chunk runs out of time.
    const Bytes data = Pattern(1 << 20, 2);
    EXPECT_EQ(port.Write(static_cast<uint32_t>(data.size()), data.data()), kSendFailed);
}

TEST_F(ComPortTest, WritesFromSeveralThreadsDoNotMix) {
    CTestPort port;
    ASSERT_EQ(port.Open("COM3"), S_OK);
    const size_t each = 3 * 4096 + 100;
    const Bytes a(each, 'A');
    const Bytes b(each, 'B');
    Bytes arrived;
    std::thread farEnd([&] { arrived = FarRead(Master(), 2 * each); });
    std::thread writerA([&] { EXPECT_EQ(port.Write(each, a.data()), S_OK); });
    std::thread writerB([&] { EXPECT_EQ(port.Write(each, b.data()), S_OK); });
    writerA.join();
    writerB.join();
    farEnd.join();
    ASSERT_EQ(arrived.size(), 2 * each);
    const Bytes& firstWrite = arrived[0] == 'A' ? a : b;
    const Bytes& secondWrite = arrived[0] == 'A' ? b : a;
    EXPECT_TRUE(std::equal(firstWrite.begin(), firstWrite.end(), arrived.begin()));
    EXPECT_TRUE(std::equal(secondWrite.begin(), secondWrite.end(), arrived.begin() + each));
}

TEST_F(ComPortTest, ReadOnAClosedPortIsRefusedAndKeepsTheCount) {
    CTestPort never;
    uint8_t buffer[32];
    uint32_t count = 17;
    EXPECT_FALSE(never.Read(buffer, count));
    EXPECT_EQ(count, 17u);

    CTestPort port;
    port.LeaveInput();
    ASSERT_EQ(port.Open("COM3"), S_OK);
    FarWrite(Master(), Text("abc"));
    ASSERT_TRUE(WaitForQueued(port, 3));
    ASSERT_EQ(port.Close(), S_OK);
    count = 17;
    EXPECT_FALSE(port.Read(buffer, count));
    EXPECT_EQ(count, 17u);
}

TEST_F(ComPortTest, BurstReachesTheReadHandlerOnceAndInOrder) {
    CTestPort port;
    ASSERT_EQ(port.Open("COM3"), S_OK);
    const Bytes burst = Pattern(256 * 1024, 3);
    FarWrite(Master(), burst);
    ASSERT_TRUE(port.WaitForReceived(burst.size()));
    EXPECT_EQ(port.Received(), burst);

    // Later bytes after the burst are still seen at once.
    FarWrite(Master(), Text("tail"));
    ASSERT_TRUE(port.WaitForReceived(burst.size() + 4));
    const Bytes received = port.Received();
    EXPECT_EQ(Bytes(received.end() - 4, received.end()), Text("tail"));
}

TEST_F(ComPortTest, InputThatNoHandlerTakesWaitsForTheNextCharacterWithoutSpinning) {
    CTestPort port;
    port.SetReadMode(CComPortImpl::ReadModeText); // the base text handler takes nothing
    ASSERT_EQ(port.Open("COM3"), S_OK);
    FarWrite(Master(), Text("abc"));
    ASSERT_TRUE(WaitUntil([&] { return port.TextHandlerCalls() >= 1; }));
    const int callsForFirst = port.TextHandlerCalls();
    EXPECT_LE(callsForFirst, 3);

    FarWrite(Master(), Text("d"));
    ASSERT_TRUE(WaitUntil([&] { return port.TextHandlerCalls() > callsForFirst; }));
    EXPECT_EQ(port.TextHandlerCalls(), callsForFirst + 1);
    EXPECT_EQ(port.QueuedInputBytes(), 4u);
    EXPECT_EQ(port.FrameHandlerCalls(), 0);
}

TEST_F(ComPortTest, HangUpOfTheFarEndIsOneLineDownAndNoBusyLoop) {
    CTestPort port;
    ASSERT_EQ(port.Open("COM3"), S_OK);
    m_pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return port.LineDowns() >= 1; }));
    EXPECT_FALSE(port.IsLineUp());
    uint32_t status = 0xFFFF;
    ASSERT_TRUE(port.GetModemStatus(status));
    EXPECT_EQ(status & MS_CTS_ON, 0u);

    // A hung-up terminal stays readable for good; the port threads must not spin on it. A
    // spinning thread would use about a second of processor time here.
    const double cpuBefore = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.25);

    EXPECT_EQ(port.LineDowns(), 1);
    EXPECT_EQ(port.LineUps(), 0);
    EXPECT_EQ(port.PortErrors(), 0);
    EXPECT_EQ(port.Close(), S_OK);
    EXPECT_TRUE(ThreadCountFallsTo(m_baselineThreads));
}

TEST_F(ComPortTest, CloseAndDestructionEndTheThreadsWhileTheyWork) {
    // The far end keeps sending and drains what it is sent, without ever blocking.
    ASSERT_EQ(fcntl(Master(), F_SETFL, fcntl(Master(), F_GETFL) | O_NONBLOCK), 0);
    std::atomic<bool> farEndRuns{true};
    CJoiningThread farEnd(
        [&] {
            const Bytes chunk = Pattern(512, 4);
            uint8_t drain[4096];
            while (farEndRuns) {
                pollfd ready = {Master(), POLLIN | POLLOUT, 0};
                if (poll(&ready, 1, 10) <= 0 || (ready.revents & POLLHUP) != 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1)); // no port open
                    continue;
                }
                if ((ready.revents & POLLIN) != 0) {
                    static_cast<void>(read(Master(), drain, sizeof drain));
                }
                if ((ready.revents & POLLOUT) != 0) {
                    static_cast<void>(write(Master(), chunk.data(), chunk.size()));
                }
            }
        },
        [&] { farEndRuns = false; });
    for (int round = 0; round < 10; ++round) {
        auto port = std::make_unique<CTestPort>();
        ASSERT_EQ(port->Open("COM3"), S_OK) << round;
        ASSERT_TRUE(port->WaitForReceived(1)) << round;
        const Bytes reply = Pattern(1000, 5);
        port->Write(static_cast<uint32_t>(reply.size()), reply.data());
        if (round % 2 == 0) {
            EXPECT_EQ(port->Close(), S_OK) << round;
        }
        port.reset(); // odd rounds: destroyed while open
        EXPECT_TRUE(ThreadCountFallsTo(m_baselineThreads + 1)) << round; // + the far end
    }
    farEnd.Join();
}

TEST_F(ComPortTest, CloseEndsAWriteThatTheDispatchThreadWaitsOn) {
    std::atomic<bool> writing{false};
    std::atomic<HRESULT> result{S_OK};
    const Bytes flood = Pattern(1 << 20, 6);
    CTestPort port;
    port.SetFrameHandler([&](CTestPort& self) {
        writing = true;
        // The far end does not read: this write waits for room that never comes.
        result = self.Write(static_cast<uint32_t>(flood.size()), flood.data());
        return false;
    });
    ASSERT_EQ(port.Open("COM3"), S_OK);
    FarWrite(Master(), Text("go"));
    ASSERT_TRUE(WaitUntil([&] { return writing.load(); }));
    const auto start = Clock::now();
    EXPECT_EQ(port.Close(), S_OK);
    EXPECT_LT(MillisecondsSince(start), 4000); // well inside the 5000 ms a chunk may wait
    EXPECT_EQ(result.load(), kSendFailed);
    EXPECT_TRUE(ThreadCountFallsTo(m_baselineThreads));
}

TEST_F(ComPortTest, CloseOfAClosedPortAndDestructionOfAnOpenOne) {
    CTestPort never;
    EXPECT_EQ(never.Close(), S_OK);
    EXPECT_EQ(never.Close(), S_OK);

    auto port = std::make_unique<CTestPort>();
    ASSERT_EQ(port->Open("COM3"), S_OK);
    port.reset();
    EXPECT_TRUE(ThreadCountFallsTo(m_baselineThreads));
    CTestPort next;
    EXPECT_EQ(next.Open("COM3"), S_OK); // the destroyed port released the device
}

// CTS and modem-line failures need modem lines, which a pseudo-terminal lacks: the stand-in
// plays them, while the bytes still travel through the pseudo-terminal.
TEST_F(ComPortTest, CtsRisingAndFallingCallsTheLineHandlers) {
    CStandInModemLines lines;
    lines.cts = false;
    CTestPort port;
    port.SetModemLineSource(&lines);
    ASSERT_EQ(port.Open("COM3"), S_OK);
    EXPECT_EQ(lines.raises.load(), 1); // DTR and RTS on
    EXPECT_TRUE(port.IsLineUp());      // the line counts as up after Open, whatever CTS says
    uint32_t status = 0xFFFF;
    ASSERT_TRUE(port.GetModemStatus(status));
    EXPECT_EQ(status, 0u);

    // CTS rising calls OnLineUp every time, even while the line already counts as up; CTS
    // falling calls OnLineDown once per fall.
    lines.cts = true;
    ASSERT_TRUE(WaitUntil([&] { return port.LineUps() == 1; }));
    ASSERT_TRUE(port.GetModemStatus(status));
    EXPECT_EQ(status, MS_CTS_ON);
    for (int flap = 1; flap <= 2; ++flap) {
        lines.cts = false;
        ASSERT_TRUE(WaitUntil([&] { return port.LineDowns() == flap; })) << flap;
        EXPECT_FALSE(port.IsLineUp()) << flap;
        lines.cts = true;
        ASSERT_TRUE(WaitUntil([&] { return port.LineUps() == flap + 1; })) << flap;
        EXPECT_TRUE(port.IsLineUp()) << flap;
    }
    EXPECT_EQ(port.LineDowns(), 2);
    EXPECT_EQ(port.PortErrors(), 0);
}

TEST_F(ComPortTest, BytesThatArriveWhileTheLineIsDownAreNotRead) {
    CStandInModemLines lines;
    CTestPort port;
    port.SetModemLineSource(&lines);
    ASSERT_EQ(port.Open("COM3"), S_OK);
    lines.cts = false;
    ASSERT_TRUE(WaitUntil([&] { return port.LineDowns() == 1; }));

    // The dispatch thread refuses the receive event (and logs 0x8004360B): nothing is read.
    CLogCount refused("0x8004360B");
    FarWrite(Master(), Text("abcd"));
    ASSERT_TRUE(WaitUntil([&] { return refused.Count() >= 1; }));
    EXPECT_EQ(port.FrameHandlerCalls(), 0);
    EXPECT_EQ(port.QueuedInputBytes(), 4u);

    // When the line is up again, the bytes wait for the next character.
    lines.cts = true;
    ASSERT_TRUE(WaitUntil([&] { return port.LineUps() == 1; }));
    EXPECT_EQ(port.FrameHandlerCalls(), 0);
    EXPECT_EQ(port.QueuedInputBytes(), 4u);
    FarWrite(Master(), Text("e"));
    ASSERT_TRUE(port.WaitForReceived(5));
    EXPECT_EQ(port.Received(), Text("abcde"));
}

TEST_F(ComPortTest, PortThatCanNoLongerBeWatchedStopsItsThreads) {
    struct Case {
        const char* what;
        std::function<void(CStandInModemLines&, CPseudoTerminal&)> fail;
    };
    const Case cases[] = {
        {"modem lines can no longer be read",
         [](CStandInModemLines& lines, CPseudoTerminal&) { lines.failing = true; }},
        {"device with modem lines hangs up",
         [](CStandInModemLines&, CPseudoTerminal& pty) { pty.CloseMaster(); }},
    };
    for (const Case& c : cases) {
        CPseudoTerminal pty;
        ASSERT_TRUE(pty.Create());
        MapCom(9, pty.SlavePath());
        CStandInModemLines lines;
        CTestPort port;
        port.SetModemLineSource(&lines);
        ASSERT_EQ(port.Open("COM9"), S_OK) << c.what;
        c.fail(lines, pty);
        ASSERT_TRUE(WaitUntil([&] { return port.PortErrors() == 1; })) << c.what;
        // Both threads end on their own; Read refuses from now on.
        EXPECT_TRUE(ThreadCountFallsTo(m_baselineThreads)) << c.what;
        uint8_t buffer[4];
        uint32_t count = 4;
        EXPECT_FALSE(port.Read(buffer, count)) << c.what;
        EXPECT_EQ(count, 4u) << c.what;
        EXPECT_EQ(port.LineDowns(), 0) << c.what;
        EXPECT_EQ(port.Close(), S_OK) << c.what;
    }
}

} // namespace

namespace {

std::vector<std::string> TraceRecords(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> records;
    for (std::string line; std::getline(in, line);) {
        records.push_back(line.substr(line.find(' ') + 1)); // without the time stamp
    }
    return records;
}

// Sets VEX_TRACE for one test.
class CTraceVariable {
public:
    explicit CTraceVariable(const std::string& path) { setenv("VEX_TRACE", path.c_str(), 1); }
    CTraceVariable(const CTraceVariable&) = delete;
    CTraceVariable& operator=(const CTraceVariable&) = delete;
    ~CTraceVariable() { unsetenv("VEX_TRACE"); }
};

TEST_F(ComPortTest, TracedPortRecordsItsBytesAndLineEventsInOrder) {
    const std::string path = m_home + "/trace.txt";
    CTraceVariable trace(path);
    CTestPort port;
    ASSERT_EQ(port.Open("COM3"), S_OK);
    ASSERT_EQ(port.Write(3, Text("abc").data()), S_OK);
    EXPECT_EQ(FarRead(Master(), 3), Text("abc"));
    FarWrite(Master(), Text("xyz"));
    ASSERT_TRUE(port.WaitForReceived(3));
    ASSERT_EQ(port.SetBaudRate(19200), S_OK);
    ASSERT_EQ(port.Close(), S_OK);

    // The bytes read may come in more than one read; the events stand alone, in order.
    std::vector<std::string> records;
    std::string received;
    for (const std::string& record : TraceRecords(path)) {
        if (record.rfind("rx ", 0) == 0) {
            received += record.substr(3);
            if (records.empty() || records.back() != "rx") {
                records.push_back("rx");
            }
        } else {
            records.push_back(record);
        }
    }
    const std::vector<std::string> expected = {TracedOpenOfCom3(), "tx 616263",   "rx",
                                               "baud 19200",       "purge rx+tx", "close"};
    EXPECT_EQ(records, expected);
    EXPECT_EQ(received, "78797a");
    EXPECT_TRUE(ThreadCountFallsTo(m_baselineThreads));
}

// CTS is recorded as the port reads it after a change, not when a caller asks for it; a rate
// the port already runs at changes nothing and is not recorded.
TEST_F(ComPortTest, TracedPortRecordsCtsChangesAndPurgesAsTheyHappen) {
    const std::string path = m_home + "/trace.txt";
    CTraceVariable trace(path);
    CStandInModemLines lines;
    lines.cts = false;
    CTestPort port;
    port.SetModemLineSource(&lines);
    ASSERT_EQ(port.Open("COM3"), S_OK);
    lines.cts = true;
    ASSERT_TRUE(WaitUntil([&] { return port.LineUps() == 1; }));
    uint32_t status = 0;
    ASSERT_TRUE(port.GetModemStatus(status));
    lines.cts = false;
    ASSERT_TRUE(WaitUntil([&] { return port.LineDowns() == 1; }));
    ASSERT_TRUE(port.Purge(PURGE_RXCLEAR));
    ASSERT_TRUE(port.Purge(PURGE_TXABORT));
    ASSERT_EQ(port.SetBaudRate(115200), S_OK);
    ASSERT_EQ(port.Close(), S_OK);

    const std::vector<std::string> expected = {TracedOpenOfCom3(), "cts on",   "cts off",
                                               "purge rx",         "purge tx", "close"};
    EXPECT_EQ(TraceRecords(path), expected);
}

TEST_F(ComPortTest, TraceThatCannotBeWrittenIsLoggedAndThePortWorksWithoutIt) {
    std::ofstream(m_home + "/file") << "a file, not a directory";
    CTraceVariable trace(m_home + "/file/trace.txt");
    CLogCount logged("COM3 trace cannot be written: " + m_home + "/file/trace.txt");
    CTestPort port;
    ASSERT_EQ(port.Open("COM3"), S_OK);
    EXPECT_EQ(logged.Count(), 1);
    ASSERT_EQ(port.Write(3, Text("abc").data()), S_OK);
    EXPECT_EQ(FarRead(Master(), 3), Text("abc"));
    ASSERT_EQ(port.Close(), S_OK);
    EXPECT_TRUE(ThreadCountFallsTo(m_baselineThreads));
}

} // namespace
