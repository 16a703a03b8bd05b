// The stand-ins of DriverStandIns.h; this file calls the system's own functions.
#include "tests/win32/driver/DriverPlay.h"

#include "tests/win32/driver/DriverStandIns.h"

#undef WaitCommEvent
#undef GetCommModemStatus
#undef SetCommMask
#undef SetCommState
#undef CancelIo

namespace {

constexpr DWORD kLineEvents = EV_RXCHAR | EV_CTS;

DriverPlay play;

// Takes one of count's calls; false when none is left.
bool TakeOne(std::atomic<uint32_t>& count) {
    uint32_t left = count.load();
    while (left > 0 && !count.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

} // namespace

DriverPlay& Driver() {
    return play;
}

void ResetDriver() {
    play.waitError = 0;
    play.waitFailures = 0;
    play.strayMask = 0;
    play.strayEvents = 0;
    play.modemError = 0;
    play.maskLeavesWaitPending = false;
    play.cancelCompletesNothing = false;
    play.cancelEndsLineWait = false;
    play.refuseEqualFlowCharacters = false;
    play.waitCalls = 0;
    play.cancelCalls = 0;
}

BOOL WINAPI StandInWaitCommEvent(HANDLE port, DWORD* mask, OVERLAPPED* overlapped) {
    const BOOL result = [&] {
        if (TakeOne(play.waitFailures)) {
            SetLastError(play.waitError);
            return FALSE;
        }
        if (TakeOne(play.strayEvents)) {
            *mask = play.strayMask;
            return TRUE;
        }
        return WaitCommEvent(port, mask, overlapped);
    }();
    const DWORD error = GetLastError();
    ++play.waitCalls;
    SetLastError(error);
    return result;
}

BOOL WINAPI StandInGetCommModemStatus(HANDLE port, DWORD* status) {
    if (play.modemError != 0) {
        SetLastError(play.modemError);
        return FALSE;
    }
    return GetCommModemStatus(port, status);
}

BOOL WINAPI StandInSetCommMask(HANDLE port, DWORD mask) {
    return play.maskLeavesWaitPending ? TRUE : SetCommMask(port, mask);
}

BOOL WINAPI StandInSetCommState(HANDLE port, DCB* line) {
    if (play.refuseEqualFlowCharacters && line->XonChar == line->XoffChar) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return SetCommState(port, line);
}

BOOL WINAPI StandInCancelIo(HANDLE port) {
    ++play.cancelCalls;
    if (play.cancelCompletesNothing) {
        return TRUE;
    }
    if (play.cancelEndsLineWait) {
        SetCommMask(port, kLineEvents);
    }
    return CancelIo(port);
}
