/*
 * Polls the pipe with a zero time-out, so asking never blocks, and turns the last stop signal into
 * an exit status.
 */
#include "tools/vexhost/StopRequest.h"

#include "tools/platform/Readiness.h"

bool CStopRequest::IsRequested() const {
    ReadinessEntry entry;
    entry.fd = Fd();
    entry.wantRead = true;
    return WaitForReadiness(&entry, 1, 0) > 0 && entry.readable;
}

int CStopRequest::ExitCode() const {
    constexpr int kSignalExitBase = 128;
    return kSignalExitBase + LastStopSignal();
}
