// Turning a program's stop requests into an event its loop can wait for: SIGTERM and SIGINT on
// POSIX systems; Ctrl-C, Ctrl-Break and the console closing on Windows.
#pragma once

#include <memory>

// A wake object for an event loop: Notify may be called from any thread, also from a signal
// handler or the console's control handler; the object is ready (see Readiness.h) until Drain.
// A pipe on POSIX systems, a manual-reset event on Windows.
class CWakePipe {
public:
    CWakePipe();
    CWakePipe(const CWakePipe&) = delete;
    CWakePipe& operator=(const CWakePipe&) = delete;
    ~CWakePipe();

    bool IsValid() const;
    // The number WaitForReadiness waits on: the pipe's read end, or the event's handle.
    int ReadFd() const;
    void Notify() const;
    void Drain() const;

    // The system's side of the wake object, made once with it.
    struct State;

private:
    // The stop handlers notify the wake object from the system's side.
    friend bool NotifyOnStopSignals(const CWakePipe& wake);

    std::unique_ptr<State> m_state;
};

// From now on a stop request notifies wake (which must outlive the program's use of the stop
// requests) instead of ending the process: SIGINT and Ctrl-C as SIGINT; SIGTERM, Ctrl-Break,
// closing the console, logging off and shutting down as SIGTERM. On POSIX systems a broken pipe
// no longer kills the program either (the write fails instead). False when the handlers cannot
// be installed.
bool NotifyOnStopSignals(const CWakePipe& wake);

// The stop signal that arrived last (SIGTERM or SIGINT), 0 before any.
int LastStopSignal();
