// A person's request to stop (Ctrl-C or SIGTERM), which every wait of vexhost also waits for.
#pragma once

#include "tools/platform/StopSignals.h"

class CStopRequest {
public:
    CStopRequest() = default;
    CStopRequest(const CStopRequest&) = delete;
    CStopRequest& operator=(const CStopRequest&) = delete;

    // From now on Ctrl-C and SIGTERM set the request instead of ending the program; false when
    // the signal handlers cannot be installed.
    bool TakeStopSignals() { return NotifyOnStopSignals(m_pipe); }
    // Readable for good once the request is set.
    int Fd() const { return m_pipe.ReadFd(); }
    bool IsRequested() const;
    // How a stopped program ends: 128 + the signal (130 for SIGINT, 143 for SIGTERM).
    int ExitCode() const;

private:
    CWakePipe m_pipe;
};
