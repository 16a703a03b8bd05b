// Test fixture, never shipped: how the stand-ins of the serial device's communication calls
// act. Each passes through to the system's call (wine's serial emulation) unless the test asks
// it to act as a given real driver does where wine's forgives.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

struct DriverPlay {
    // WaitCommEvent fails at once with waitError for the next waitFailures calls.
    std::atomic<DWORD> waitError{0};
    std::atomic<uint32_t> waitFailures{0};
    // WaitCommEvent completes at once with strayMask for the next strayEvents calls.
    std::atomic<DWORD> strayMask{0};
    std::atomic<uint32_t> strayEvents{0};
    // GetCommModemStatus fails with this code; 0: it passes through.
    std::atomic<DWORD> modemError{0};
    // SetCommMask changes nothing and leaves a pending wait pending.
    std::atomic<bool> maskLeavesWaitPending{false};
    // CancelIo completes nothing; else, with cancelEndsLineWait, it ends the line wait as the
    // system's SetCommMask does (wine's own CancelIo does not end it).
    std::atomic<bool> cancelCompletesNothing{false};
    std::atomic<bool> cancelEndsLineWait{false};
    // SetCommState refuses a line whose XonChar equals its XoffChar, as Windows does.
    std::atomic<bool> refuseEqualFlowCharacters{false};
    // Calls of WaitCommEvent and CancelIo so far, however they were answered.
    std::atomic<uint32_t> waitCalls{0};
    std::atomic<uint32_t> cancelCalls{0};
};

// The one play of the process; a test resets it (every member to its start) before it opens.
DriverPlay& Driver();
void ResetDriver();
