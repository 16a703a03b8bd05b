/*
 * A thread of its own sleeps on two descriptors, the stop request and the object's wake pipe, and
 * the one that becomes readable first decides whether it leaves quietly or starts the grace
 * period.
 */
#include "tools/vexhost/StopDeadline.h"

#include "tools/platform/Descriptor.h"
#include "tools/platform/Readiness.h"

#include <cstdlib>

namespace {

constexpr int64_t kGraceUs = 1000 * 1000;

// True when fd became readable within timeoutUs (kWaitForever: no time-out).
bool WaitReadable(int fd, int64_t timeoutUs) {
    ReadinessEntry entry;
    entry.fd = fd;
    entry.wantRead = true;
    return WaitForReadiness(&entry, 1, timeoutUs) > 0 && entry.readable;
}

} // namespace

// m_thread is declared last in the class, so the request and the pipe exist before Watch can touch
// them.
CStopDeadline::CStopDeadline(const CStopRequest& stop)
    : m_stop(stop), m_thread([this] { Watch(); }) {}

CStopDeadline::~CStopDeadline() {
    // Watch waits without a time-out, so the join would hang without this wake-up.
    m_done.Notify();
    m_thread.join();
}

void CStopDeadline::Watch() const {
    ReadinessEntry entries[2];
    entries[0].fd = m_stop.Fd();
    entries[1].fd = m_done.ReadFd();
    entries[0].wantRead = entries[1].wantRead = true;
    while (WaitForReadiness(entries, 2, kWaitForever) >= 0 && !entries[1].readable) {
        if (entries[0].readable) {
            if (!WaitReadable(m_done.ReadFd(), kGraceUs)) {
                WriteAll(kStandardError, "vexhost: stopped while the command was still busy\n");
                // _Exit runs no destructors or exit handlers, which could block on the command
                // that is still busy.
                std::_Exit(m_stop.ExitCode());
            }
            return;
        }
    }
}
