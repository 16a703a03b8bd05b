// The COM port on a network serial server: the port mapped to rfc2217://HOST:PORT, the server
// the test's own script on loopback. In bridge mode it serves a pseudo-terminal whose master the
// test plays, with the COM port control of the installed pyserial package; the other modes play
// servers that fail in one way each. The port's own reader takes every byte as it comes, so a
// full input buffer is shown on the line device alone, with the test in the place of the
// port's threads: one thread in the comm-event thread's line wait, the test as the reader.
#include "netserial/ServerProcess.h"
#include "platform/ComPortNames.h"
#include "serial/CComPortImpl.h"
#include "serial/CRS232Impl.h"
#include "serial/NetworkSerialDevice.h"
#include "support/LogCapture.h"
#include "support/TempStore.h"
#include "support/VexResults.h"
#include "support/WaitUntil.h"
#include "tools/platform/posix/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kGenerousMs = 20000;
constexpr const char* kPortName = "COM9";
constexpr unsigned kPortNumber = 9;

// Records what the port's handlers are given.
class CNetworkTestPort : public CComPortImpl {
public:
    ~CNetworkTestPort() override { Close(); }

    bool WaitForReceived(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kGenerousMs),
                                  [&] { return m_received.size() >= count; });
    }
    bool WaitForLineDown() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kGenerousMs),
                                  [&] { return m_lineDowns > 0; });
    }
    bool WaitForLineUp() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kGenerousMs),
                                  [&] { return m_lineUps > 0; });
    }
    Bytes Received() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

protected:
    HRESULT OnBytesReceived(uint32_t count, const uint8_t* data) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.insert(m_received.end(), data, data + count);
        m_changed.notify_all();
        return S_OK;
    }
    HRESULT OnLineDown() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_lineDowns;
        m_changed.notify_all();
        return S_OK;
    }
    HRESULT OnLineUp() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_lineUps;
        m_changed.notify_all();
        return S_OK;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Bytes m_received;
    int m_lineDowns = 0;
    int m_lineUps = 0;
};

class NetworkPortTest : public ::testing::Test {
protected:
    void MapTo(const std::string& target) {
        std::filesystem::create_directories(ComLinkDirectory());
        ASSERT_EQ(symlink(target.c_str(), ComLinkPath(kPortNumber).c_str()), 0);
    }

    void StartServer(const std::vector<std::string>& args) {
        ASSERT_TRUE(server.Start(args)) << server.Error();
        MapTo(server.Url());
    }

    CTempStore store;
    CServerProcess server;
};

Bytes EveryByteValue() {
    Bytes bytes;
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<uint8_t>(value));
    }
    bytes.push_back(0xFF);
    bytes.push_back(0xFF);
    return bytes;
}

Bytes MasterRead(int master, size_t count) {
    Bytes bytes;
    uint8_t chunk[512];
    pollfd ready{master, POLLIN, 0};
    while (bytes.size() < count && poll(&ready, 1, static_cast<int>(kGenerousMs)) > 0) {
        const ssize_t got = read(master, chunk, std::min(sizeof chunk, count - bytes.size()));
        if (got <= 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

TEST_F(NetworkPortTest, BridgedLineCarriesEveryByteBothWaysAndTakesTheRate) {
    CPseudoTerminal line;
    ASSERT_TRUE(line.Create());
    StartServer({"bridge", line.SlavePath()});
    CNetworkTestPort port;
    ASSERT_EQ(port.Open(kPortName), S_OK);
    EXPECT_EQ(line.SlaveBaudRate(), 115200u);

    const Bytes bytes = EveryByteValue();
    ASSERT_EQ(port.Write(static_cast<uint32_t>(bytes.size()), bytes.data()), S_OK);
    EXPECT_EQ(MasterRead(line.MasterFd(), bytes.size()), bytes);

    ASSERT_EQ(write(line.MasterFd(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(port.WaitForReceived(bytes.size()));
    EXPECT_EQ(port.Received(), bytes);

    // The rate goes to the server in order with the data: what is written after the change
    // reaches the line at the new rate.
    ASSERT_EQ(port.SetBaudRate(19200), S_OK);
    const Bytes probe = {'A', 'T', '\r'};
    ASSERT_EQ(port.Write(static_cast<uint32_t>(probe.size()), probe.data()), S_OK);
    EXPECT_EQ(MasterRead(line.MasterFd(), probe.size()), probe);
    EXPECT_EQ(line.SlaveBaudRate(), 19200u);
    EXPECT_EQ(port.Close(), S_OK);
}

TEST_F(NetworkPortTest, CtsFollowsTheServersModemStateNotices) {
    StartServer({"modem"});
    CNetworkTestPort port;
    ASSERT_EQ(port.Open(kPortName), S_OK);
    uint32_t status = 0;
    ASSERT_TRUE(port.GetModemStatus(status));
    EXPECT_EQ(status, MS_CTS_ON); // on until a notice says otherwise

    const uint8_t drop = 'D';
    ASSERT_EQ(port.Write(1, &drop), S_OK);
    ASSERT_TRUE(port.WaitForLineDown());
    EXPECT_FALSE(port.IsLineUp());
    ASSERT_TRUE(port.GetModemStatus(status));
    EXPECT_EQ(status, 0u);

    const uint8_t rise = 'U';
    ASSERT_EQ(port.Write(1, &rise), S_OK);
    ASSERT_TRUE(port.WaitForLineUp());
    ASSERT_TRUE(port.GetModemStatus(status));
    EXPECT_EQ(status, MS_CTS_ON);
    EXPECT_EQ(port.Close(), S_OK);
}

TEST_F(NetworkPortTest, ServerGoneIsTheLineLost) {
    CPseudoTerminal line;
    ASSERT_TRUE(line.Create());
    StartServer({"bridge", line.SlavePath()});
    CNetworkTestPort port;
    ASSERT_EQ(port.Open(kPortName), S_OK);
    server.Stop();
    EXPECT_TRUE(port.WaitForLineDown());
    EXPECT_EQ(port.Close(), S_OK);
}

TEST_F(NetworkPortTest, ResetInTheMiddleOfAFrameIsTheLineLost) {
    StartServer({"reset"});
    CNetworkTestPort port;
    ASSERT_EQ(port.Open(kPortName), S_OK);
    ASSERT_TRUE(port.WaitForReceived(4)); // the start of a frame
    const uint8_t resetNow = 'Z';
    ASSERT_EQ(port.Write(1, &resetNow), S_OK);
    EXPECT_TRUE(port.WaitForLineDown());
    EXPECT_EQ(port.Close(), S_OK);
}

// A server that asks on for an option it was refused is broken: once the port runs, the line is
// lost for good, with a log entry that says why.
TEST_F(NetworkPortTest, ServerAskingOnForARefusedOptionIsTheLineLost) {
    StartServer({"will-flood", "120"});
    CLogCapture log;
    CNetworkTestPort port;
    ASSERT_EQ(port.Open(kPortName), S_OK);
    EXPECT_TRUE(port.WaitForLineDown());
    EXPECT_EQ(log.CountContaining("COM9 network port: the server kept asking for a refused option"),
              1u);
    uint32_t status = MS_CTS_ON;
    EXPECT_TRUE(port.GetModemStatus(status));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(port.Close(), S_OK);
}

// The phone link's clock: its first pause, the one between the port's opening and the start of
// the link thread, lasts until the line is gone, so that the loss falls into it.
class CPauseUntilGone : public CLinkTimebase {
public:
    void Watch(const CComPortImpl& port) { m_port = &port; }
    bool Pause(uint32_t ms) override {
        if (!m_paused.exchange(true)) {
            EXPECT_TRUE(WaitUntil([this] { return m_port->IsLineGone(); }));
        }
        return CLinkTimebase::Pause(ms);
    }

private:
    const CComPortImpl* m_port = nullptr;
    std::atomic<bool> m_paused{false};
};

class CLossListener : public CStateListener {
public:
    int32_t OnLinkLost() override {
        lost = true;
        return 0;
    }
    std::atomic<bool> lost{false};
};

// A line lost before the link thread starts is no CTS that is off at the open and may rise
// later: the link takes it as lost, closes the port and tells its owner, who opens it again.
TEST_F(NetworkPortTest, LineLostBeforeTheLinkThreadStartsIsTheLinkLost) {
    StartServer({"will-flood", "120"});
    CPauseUntilGone clock;
    CRS232Impl link(clock);
    clock.Watch(link);
    CLossListener owner;
    link.SetMediaListener(&owner);
    ASSERT_EQ(link.OpenLink(kPortNumber), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return owner.lost.load(); }));
    EXPECT_FALSE(link.IsOpen());
    link.CloseLink();
}

// Each server fails the open within the negotiation's time-out, with the code and a log entry
// that says why.
struct FailedOpenCase {
    const char* mode;
    const char* problem;
    const char* why;
};

// The case's name in the test's name, which has no addresses in it.
void PrintTo(const FailedOpenCase& c, std::ostream* out) {
    *out << c.mode;
}

class NetworkPortFailedOpenTest : public NetworkPortTest,
                                  public ::testing::WithParamInterface<FailedOpenCase> {};

TEST_P(NetworkPortFailedOpenTest, OpenFailsWithPortSetupAndSaysWhy) {
    StartServer({GetParam().mode});
    CLogCapture log;
    CNetworkTestPort port;
    EXPECT_EQ(port.Open(kPortName), kPortSetup);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(log.CountContaining(std::string("COM9 detection: open failed ") + GetParam().problem +
                                  ": " + GetParam().why),
              1u);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, NetworkPortFailedOpenTest,
    ::testing::Values(FailedOpenCase{"silent", "silent",
                                     "the server did not answer the line settings"},
                      FailedOpenCase{"malformed", "other", "the server broke the protocol"},
                      FailedOpenCase{"bare-iac", "other", "the server broke the protocol"},
                      FailedOpenCase{"refuse", "other", "the server refused the rate"}),
    [](const ::testing::TestParamInfo<FailedOpenCase>& info) {
        std::string name = info.param.mode;
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

TEST_F(NetworkPortTest, FloodingServerIsHeldBackByTheFullBufferAndLosesNothing) {
    // Far more than the buffer and what the loopback connection itself holds.
    constexpr size_t kFloodBytes = 8u << 20;
    ASSERT_TRUE(server.Start({"flood", std::to_string(kFloodBytes)})) << server.Error();
    CNetworkSerialDevice device;
    ASSERT_TRUE(device.Open(server.Address())) << device.Failure();
    ASSERT_TRUE(device.SetRawLine(115200)) << device.Failure();
    std::thread lineWait([&device] {
        while (device.WaitLineEvents() != kLineCancelled) {
        }
    });

    uint32_t queued = 0;
    size_t mostQueued = 0;
    const auto queuedNow = [&] {
        EXPECT_TRUE(device.QueuedInputBytes(queued));
        mostQueued = std::max<size_t>(mostQueued, queued);
        return queued;
    };
    EXPECT_TRUE(WaitUntil([&] { return queuedNow() == CNetworkSerialDevice::kInputBufferBytes; }));

    std::vector<uint8_t> received;
    received.reserve(kFloodBytes);
    uint8_t chunk[1000]; // not a divisor of the buffer, so reads end at every place in it
    while (received.size() < kFloodBytes) {
        const SerialTransfer read =
            device.Read(chunk, std::min(sizeof chunk, kFloodBytes - received.size()), kGenerousMs);
        ASSERT_FALSE(read.failed);
        ASSERT_GT(read.bytes, 0u) << "after " << received.size() << " bytes";
        received.insert(received.end(), chunk, chunk + read.bytes);
        queuedNow();
    }
    EXPECT_LE(mostQueued, CNetworkSerialDevice::kInputBufferBytes);
    size_t wrong = 0;
    for (size_t i = 0; i < received.size(); ++i) {
        wrong += received[i] != static_cast<uint8_t>(i) ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u);

    device.CancelWaits();
    lineWait.join();
    device.Close();
}

TEST_F(NetworkPortTest, NoServerFailsTheOpen) {
    MapTo("rfc2217://127.0.0.1:1");
    CLogCapture log;
    CNetworkTestPort port;
    EXPECT_EQ(port.Open(kPortName), kPortSetup);
    EXPECT_EQ(log.CountContaining("COM9 detection: open failed refused: cannot connect to "
                                  "127.0.0.1:1: connect failed: error 111: Connection refused"),
              1u)
        << ::testing::PrintToString(log.Lines());
}

// The module refuses a mapping to an address it cannot use before it tries to connect, and
// logs why; the host program's map refuses the same addresses.
TEST_F(NetworkPortTest, BadAddressesFailTheOpenAndSayWhy) {
    const struct {
        const char* target;
        const char* why;
    } cases[] = {
        {"rfc2217://127.0.0.1", "no port"},
        {"rfc2217://127.0.0.1:", "no port after the ':'"},
        {"rfc2217://127.0.0.1:0", "port 0 is out of range (1..65535)"},
        {"rfc2217://127.0.0.1:99999", "port 99999 is out of range (1..65535)"},
        {"rfc2217://127.0.0.1:12x", "port '12x' is no number"},
        {"rfc2217://:5000", "the host is empty"},
        {"rfc2217://[::1:5000", "'[' is not closed"},
        {"rfc2217://::1:5000", "an IPv6 address needs brackets"},
        {"telnet://127.0.0.1:5000", "whose scheme names no kind of line"},
        {"tcp://127.0.0.1:5000", "whose scheme names no kind of line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        std::filesystem::remove(ComLinkPath(kPortNumber));
        MapTo(c.target);
        CLogCapture log;
        CNetworkTestPort port;
        EXPECT_EQ(port.Open(kPortName), kPortSetup);
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(log.CountContaining("COM9 detection: open failed bad address: "), 1u);
        EXPECT_EQ(log.CountContaining(c.why), 1u);
    }
}

} // namespace
