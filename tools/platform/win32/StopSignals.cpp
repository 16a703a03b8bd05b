#include "tools/platform/StopSignals.h"

#include <atomic>
#include <csignal>
#include <memory>
#include <windows.h>

namespace {

// The handler runs on a thread the system starts for it; it reaches only these two.
std::atomic<HANDLE> g_wakeEvent{nullptr};
std::atomic<int> g_lastSignal{0};

int SignalOf(DWORD controlEvent) {
    return controlEvent == CTRL_C_EVENT ? SIGINT : SIGTERM;
}

// The system ends the process as soon as the handler returns from the console's closing, a
// log-off or a shut-down: the handler holds on, so that the program stops as it does after
// Ctrl-C and ends the process itself (the stop deadline does so within its grace, well before
// the system's own limit).
bool EndsProcessOnReturn(DWORD controlEvent) {
    return controlEvent != CTRL_C_EVENT && controlEvent != CTRL_BREAK_EVENT;
}

BOOL WINAPI OnConsoleControl(DWORD controlEvent) {
    g_lastSignal = SignalOf(controlEvent);
    const HANDLE event = g_wakeEvent.load();
    if (event != nullptr) {
        SetEvent(event);
    }
    if (EndsProcessOnReturn(controlEvent)) {
        Sleep(INFINITE);
    }
    return TRUE;
}

} // namespace

// A manual-reset event; null when the system could not make one.
struct CWakePipe::State {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

CWakePipe::CWakePipe() : m_state(std::make_unique<State>()) {}

CWakePipe::~CWakePipe() {
    if (m_state->event != nullptr) {
        CloseHandle(m_state->event);
    }
}

bool CWakePipe::IsValid() const {
    return m_state->event != nullptr;
}

int CWakePipe::ReadFd() const {
    // The system's handles keep to 32 bits, so that 32- and 64-bit processes can share them.
    return static_cast<int>(reinterpret_cast<intptr_t>(m_state->event));
}

void CWakePipe::Notify() const {
    SetEvent(m_state->event);
}

void CWakePipe::Drain() const {
    ResetEvent(m_state->event);
}

bool NotifyOnStopSignals(const CWakePipe& wake) {
    if (!wake.IsValid()) {
        return false;
    }
    g_wakeEvent = wake.m_state->event;
    return SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
}

int LastStopSignal() {
    return g_lastSignal;
}
