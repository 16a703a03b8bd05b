// The promise that a stop request (Ctrl-C, SIGTERM) ends vexhost within a second, whatever the
// command is doing: every wait of a command looks at the request and returns, and should a
// command still be busy a second after the request (a module call that does not return), the
// deadline's thread ends the process with the signal's exit status.
#pragma once

#include "tools/platform/StopSignals.h"
#include "tools/vexhost/StopRequest.h"

#include <thread>

class CStopDeadline {
public:
    // Starts the thread that watches the request; the object owns and joins it.
    explicit CStopDeadline(const CStopRequest& stop);
    CStopDeadline(const CStopDeadline&) = delete;
    CStopDeadline& operator=(const CStopDeadline&) = delete;
    // The command has ended: the thread stops without ending anything.
    ~CStopDeadline();

private:
    void Watch() const;

    const CStopRequest& m_stop;
    CWakePipe m_done;
    std::thread m_thread;
};
