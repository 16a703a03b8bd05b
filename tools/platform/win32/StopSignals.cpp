#include "tools/platform/StopSignals.h"

#include <atomic>
#include <csignal>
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

CWakePipe::CWakePipe() : m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CWakePipe::~CWakePipe() {
    if (m_event != nullptr) {
        CloseHandle(m_event);
    }
}

int CWakePipe::ReadFd() const {
    // The system's handles keep to 32 bits, so that 32- and 64-bit processes can share them.
    return static_cast<int>(reinterpret_cast<intptr_t>(m_event));
}

void CWakePipe::Notify() const {
    SetEvent(m_event);
}

void CWakePipe::Drain() const {
    ResetEvent(m_event);
}

bool NotifyOnStopSignals(const CWakePipe& wake) {
    if (!wake.IsValid()) {
        return false;
    }
    g_wakeEvent =
        static_cast<HANDLE>(reinterpret_cast<void*>(static_cast<intptr_t>(wake.ReadFd())));
    return SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
}

int LastStopSignal() {
    return g_lastSignal;
}
