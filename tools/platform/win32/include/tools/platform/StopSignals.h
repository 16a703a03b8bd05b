// Turning the console's stop events (Ctrl-C, Ctrl-Break, the console closing) into an event a
// program's loop can wait for.
#pragma once

// A wake object for an event loop: Notify may be called from any thread, also from the
// console's control handler; the object is ready (see Readiness.h) until Drain.
class CWakePipe {
public:
    CWakePipe();
    CWakePipe(const CWakePipe&) = delete;
    CWakePipe& operator=(const CWakePipe&) = delete;
    ~CWakePipe();

    bool IsValid() const { return m_event != nullptr; }
    // The number WaitForReadiness waits on: the system's handle of the event.
    int ReadFd() const;
    void Notify() const;
    void Drain() const;

private:
    void* m_event = nullptr; // a manual-reset event
};

// From now on Ctrl-C notifies wake (which must outlive the program's use of the stop events)
// as SIGINT, and Ctrl-Break, closing the console, logging off and shutting down as SIGTERM,
// instead of ending the process. False when the handler cannot be installed.
bool NotifyOnStopSignals(const CWakePipe& wake);

// The stop signal that arrived last (SIGTERM or SIGINT), 0 before any.
int LastStopSignal();
