// Turning the stop signals of a program (SIGTERM, SIGINT) into an event its loop can wait for.
#pragma once

#include "tools/platform/Descriptor.h"

// A pipe that wakes an event loop: Notify may be called from any thread and from a signal
// handler; the read end becomes readable until Drain.
class CWakePipe {
public:
    CWakePipe();
    CWakePipe(const CWakePipe&) = delete;
    CWakePipe& operator=(const CWakePipe&) = delete;

    bool IsValid() const { return m_read.IsOpen() && m_write.IsOpen(); }
    int ReadFd() const { return m_read.Get(); }
    int WriteFd() const { return m_write.Get(); }
    void Notify() const;
    void Drain() const;

private:
    CDescriptor m_read;
    CDescriptor m_write;
};

// From now on SIGTERM and SIGINT notify wake (which must outlive the program's use of signals)
// instead of ending the process, and a broken pipe no longer kills it (the write fails
// instead). False when the handlers cannot be installed.
bool NotifyOnStopSignals(const CWakePipe& wake);

// The stop signal that arrived last (SIGTERM or SIGINT), 0 before any.
int LastStopSignal();
