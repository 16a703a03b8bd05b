// The Windows serial device on the wine prefix's COM port (a pseudo-terminal with the Linux
// vexphone on the far end, CTS played by the preload library of ../ctsplay), built against
// stand-ins for WaitCommEvent, GetCommModemStatus, SetCommMask, SetCommState and CancelIo
// (DriverPlay.h). Wine's serial emulation forgives what real drivers do: failed waits with
// codes that vary by driver, a wait or a transfer that a driver does not end when asked, a
// refused line state, stray CTS events. The stand-ins play those drivers; all else is wine's.
#include "platform/SerialDevice.h"
#include "platform/SystemFailure.h"
#include "tests/win32/driver/DriverPlay.h"
#include "tests/win32/driver/PhoneLine.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// What the port's owner may wait for a stop or a lost port, and the processor time a failing
// driver may cost until the port counts as lost.
constexpr uint32_t kStopBoundMs = 2000;
constexpr uint32_t kLossBoundMs = 1000;
constexpr double kLossProcessorSeconds = 0.1;
// A wait for what must happen; only a fault runs it out.
constexpr uint32_t kGenerousMs = 20000;
constexpr uint32_t kShortTransferMs = 200;

std::string PhonePortPath() {
    return "\\\\.\\COM" + std::to_string(PhonePortNumber());
}

double ProcessorSeconds() {
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto seconds = [](const FILETIME& time) {
        return static_cast<double>((uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime) /
               1e7;
    };
    return seconds(kernel) + seconds(user);
}

bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A call on a thread of its own, so that a call that never returns fails the test instead of
// hanging it; such a thread is left behind with the device it uses.
template <class Result> class CCallOnThread {
public:
    explicit CCallOnThread(std::function<Result()> call)
        : m_thread([this, call] { m_result.set_value(call()); }) {}
    ~CCallOnThread() {
        if (m_thread.joinable()) {
            m_thread.detach();
        }
    }
    bool EndsWithin(uint32_t ms) {
        return m_future.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
    }
    Result Get() {
        m_thread.join();
        return m_future.get();
    }

private:
    std::promise<Result> m_result;
    std::future<Result> m_future = m_result.get_future();
    std::thread m_thread;
};

class SerialDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDriver();
        ASSERT_TRUE(SetPhoneCts(true));
    }
    void TearDown() override {
        ResetDriver();
        if (m_hung) {
            // A thread still uses it; it goes with the process.
            static_cast<void>(m_device.release());
            return;
        }
        m_device->Close();
    }

    CSerialDevice& Device() { return *m_device; }
    void Open() {
        ASSERT_TRUE(m_device->Open(PhonePortPath(), nullptr))
            << FailureText(m_device->LastFailure());
    }
    // Fails the test when the call has not ended within ms; true when it has.
    template <class Result> bool EndsWithin(CCallOnThread<Result>& call, uint32_t ms) {
        m_hung = !call.EndsWithin(ms);
        return !m_hung;
    }

private:
    std::unique_ptr<CSerialDevice> m_device = std::make_unique<CSerialDevice>();
    bool m_hung = false;
};

// Codes a pulled USB-serial adapter, or a driver in trouble, fails the line wait with, none of
// them the few that name a lost port at once; the modem status fails the same way.
class FailingWaits : public SerialDriverTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(FailingWaits, EndInALostPortWithinASecondWithoutSpinning) {
    Open();
    Driver().waitError = GetParam();
    Driver().waitFailures = UINT32_MAX;
    Driver().modemError = GetParam();
    const double processorBefore = ProcessorSeconds();
    CCallOnThread<uint32_t> wait([this] { return Device().WaitLineEvents(); });
    ASSERT_TRUE(EndsWithin(wait, kLossBoundMs)) << Driver().waitCalls << " waits, still going";
    EXPECT_EQ(wait.Get(), kLinePortError);
    EXPECT_LT(ProcessorSeconds() - processorBefore, kLossProcessorSeconds);
}

INSTANTIATE_TEST_SUITE_P(DriverCodes, FailingWaits,
                         ::testing::Values(1617u, 2u, 21u, 55u, 433u, 1117u, 1u, 50u, 87u));

// One failure of an unknown kind is cleared and the wait goes on to the next line event.
TEST_F(SerialDriverTest, ASingleFailedWaitGoesOn) {
    ASSERT_TRUE(SetPhoneCts(false));
    Open();
    Driver().waitError = ERROR_DEVICE_REMOVED;
    Driver().waitFailures = 1;
    CCallOnThread<uint32_t> wait([this] { return Device().WaitLineEvents(); });
    ASSERT_TRUE(WaitUntil([] { return Driver().waitCalls >= 2; }, kGenerousMs));
    ASSERT_TRUE(SetPhoneCts(true));
    ASSERT_TRUE(EndsWithin(wait, kGenerousMs));
    EXPECT_EQ(wait.Get(), kLineCtsChanged);
}

// A modem status that fails with a code of a lost port ends the wait at the first failure.
TEST_F(SerialDriverTest, AModemStatusThatNamesALostPortEndsTheWait) {
    Open();
    Driver().waitError = ERROR_DEVICE_REMOVED;
    Driver().waitFailures = UINT32_MAX;
    Driver().modemError = ERROR_GEN_FAILURE;
    CCallOnThread<uint32_t> wait([this] { return Device().WaitLineEvents(); });
    ASSERT_TRUE(EndsWithin(wait, kLossBoundMs));
    EXPECT_EQ(wait.Get(), kLinePortError);
    EXPECT_EQ(Driver().waitCalls, 1u);
}

struct StuckWait {
    const char* driver;
    bool cancelEndsLineWait;
    // Words of the note the port's log gets.
    const char* noted;
};

class StuckLineWaits : public SerialDriverTest, public ::testing::WithParamInterface<StuckWait> {};

// A driver that does not end the pending line wait when its mask is set: the wait is cancelled
// from the waiting thread, and when that does not end it either it is left to the driver. The
// stop ends in bounded time either way.
TEST_P(StuckLineWaits, DoNotHoldUpTheStop) {
    Open();
    Driver().maskLeavesWaitPending = true;
    Driver().cancelEndsLineWait = GetParam().cancelEndsLineWait;
    Driver().cancelCompletesNothing = !GetParam().cancelEndsLineWait;
    CCallOnThread<uint32_t> wait([this] { return Device().WaitLineEvents(); });
    ASSERT_TRUE(WaitUntil([] { return Driver().waitCalls >= 1; }, kGenerousMs));
    Device().CancelWaits();
    ASSERT_TRUE(EndsWithin(wait, kStopBoundMs)) << GetParam().driver;
    EXPECT_EQ(wait.Get(), kLineCancelled);
    EXPECT_EQ(Driver().cancelCalls, 1u);
    EXPECT_NE(Device().TakeNotes().find(GetParam().noted), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, StuckLineWaits,
    ::testing::Values(StuckWait{"ends the wait on CancelIo", true, "is cancelled"},
                      StuckWait{"ends it never", false, "did not complete when it was cancelled"}),
    [](const auto& info) { return info.param.cancelEndsLineWait ? "OnCancel" : "Never"; });

// A read whose CancelIo the driver never completes ends in bounded time, failed, and the port
// takes no further reads until it is opened again.
TEST_F(SerialDriverTest, AReadTheDriverNeverCompletesEndsFailed) {
    Open();
    Device().SetTimeouts(SerialTimeouts{});
    Driver().cancelCompletesNothing = true;
    uint8_t buffer[16];
    CCallOnThread<SerialTransfer> read(
        [&] { return Device().Read(buffer, sizeof buffer, kShortTransferMs); });
    ASSERT_TRUE(EndsWithin(read, kShortTransferMs + kStopBoundMs));
    EXPECT_TRUE(read.Get().failed);
    EXPECT_NE(Device().TakeNotes().find("a transfer"), std::string::npos);
    EXPECT_TRUE(Device().Read(buffer, sizeof buffer, kShortTransferMs).failed);
}

// Leaves the port's line state with both flow-control characters zero, as a program that
// wrote a zeroed state does; false when the port does not keep them so.
bool LeaveEqualFlowCharacters() {
    HANDLE port = CreateFileA(PhonePortPath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        return false;
    }
    DCB line{};
    line.DCBlength = sizeof line;
    bool left = GetCommState(port, &line) != FALSE;
    line.XonChar = 0;
    line.XoffChar = 0;
    left = left && SetCommState(port, &line) != FALSE;
    DCB kept{};
    kept.DCBlength = sizeof kept;
    left = left && GetCommState(port, &kept) != FALSE && kept.XonChar == kept.XoffChar;
    CloseHandle(port);
    return left;
}

// Windows refuses a line state whose two flow-control characters are equal; the raw line sets
// the usual two, and a change of rate keeps them.
TEST_F(SerialDriverTest, TheRawLineIsTakenAfterAStateWithEqualFlowCharacters) {
    ASSERT_TRUE(LeaveEqualFlowCharacters());
    Open();
    Driver().refuseEqualFlowCharacters = true;
    EXPECT_TRUE(Device().SetRawLine(115200)) << FailureText(Device().LastFailure());
    EXPECT_TRUE(Device().SetBaudRate(19200)) << GetLastError();
}

struct StrayCts {
    const char* what;
    bool ctsAtOpen;
    DWORD mask;
    uint32_t events;
    uint32_t expected;
};

class StrayCtsEvents : public SerialDriverTest, public ::testing::WithParamInterface<StrayCts> {};

// EV_CTS with CTS reading as last reported is no change: a bounce on the connector while CTS
// is off, or a stray event. The wait goes on until CTS really rises, or reports the characters
// of the same mask.
TEST_P(StrayCtsEvents, AreNoCtsChange) {
    const StrayCts& stray = GetParam();
    ASSERT_TRUE(SetPhoneCts(stray.ctsAtOpen));
    Open();
    Driver().strayMask = stray.mask;
    Driver().strayEvents = stray.events;
    CCallOnThread<uint32_t> wait([this] { return Device().WaitLineEvents(); });
    if (stray.expected == kLineCtsChanged) {
        ASSERT_TRUE(WaitUntil([&] { return Driver().waitCalls > stray.events; }, kGenerousMs))
            << stray.what << ": the wait ended on the stray event";
        ASSERT_TRUE(SetPhoneCts(true));
    }
    ASSERT_TRUE(EndsWithin(wait, kGenerousMs));
    EXPECT_EQ(wait.Get(), stray.expected) << stray.what;
    bool cts = false;
    ASSERT_TRUE(Device().ReadCts(cts));
    EXPECT_TRUE(cts);
}

INSTANTIATE_TEST_SUITE_P(
    Events, StrayCtsEvents,
    ::testing::Values(StrayCts{"an EV_CTS while CTS is off", false, EV_CTS, 1, kLineCtsChanged},
                      StrayCts{"a pulse of CTS while it is off", false, EV_CTS, 2, kLineCtsChanged},
                      StrayCts{"EV_CTS with characters, CTS on", true, EV_CTS | EV_RXCHAR, 1,
                               kLineReceived}),
    [](const auto& info) { return std::to_string(info.index); });

} // namespace
