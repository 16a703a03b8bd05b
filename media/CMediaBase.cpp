#include "media/CMediaBase.h"

#include "com/CAutoLock.h"
#include "com/CLiveObjectRegistry.h"
#include "com/IsReadable.h"

namespace {

// Positions in the media thread's wait array; the first-listed event wins when several are set.
enum MediaWaitIndex : uint32_t { kStopIndex, kScanIndex, kRefreshIndex, kUserIndex, kWaitCount };

constexpr uint32_t kThreadStopWaitMs = 10000;

} // namespace

CMediaBase::CMediaBase() {
    MethodGuardDrop([this] { return LiveObjects().AddStateListener(this); });
}

CMediaBase::~CMediaBase() {
    // The owner stops the engine first; this only makes sure no thread outlives the object.
    if (Thread.IsRunning()) {
        EndMediaThread();
    }
    MethodGuardDrop([this] { return LiveObjects().RemoveStateListener(this); });
}

HRESULT CMediaBase::Start() {
    return MethodGuard([this] {
        const HRESULT started = OnStarting();
        if (FAILED(started)) {
            return started;
        }
        if (!Started) {
            // A thread stopped from inside its own handler may still be ending; a running
            // one stays and the start below is refused.
            FinishMediaThread();
        }
        StopEvent.Reset();
        if (!Thread.Start([this] { MediaThread(); })) {
            ThrowVexError(VEX_ERR_THREAD_START);
        }
        Started = true;
        return OnStarted();
    });
}

HRESULT CMediaBase::Stop() {
    return MethodGuard([this] {
        // Its result is ignored, and a failing hook must not keep the media thread running.
        MethodGuardDrop([this] { return OnStopping(); });
        CloseAllConnections();
        EndMediaThread();
        ScanEvent.Reset();
        RefreshEvent.Reset();
        Started = false;
        return OnStopped();
    });
}

void CMediaBase::EndMediaThread() {
    StopEvent.Set();
    // A media thread that has not ended after the usual wait is still running code of this
    // engine, so it is waited for until it ends rather than left behind. On the media thread
    // itself (a host callback that stops the engine) both joins return at once: the thread
    // ends as soon as its handler returns and is joined by the next Start or the destructor.
    if (!Thread.Join(kThreadStopWaitMs)) {
        FinishMediaThread();
    }
}

void CMediaBase::FinishMediaThread() {
    Thread.Join(INFINITE);
}

void CMediaBase::CloseAllConnections() {
    LiveObjects().ForEachLiveConnection();
}

int32_t CMediaBase::OnThreadBegin() {
    ScanEvent.Set();
    return 0;
}

int32_t CMediaBase::OnThreadEnd() {
    RemoveAllDevices();
    StopEvent.Reset();
    return 0;
}

HRESULT CMediaBase::Refresh() {
    RefreshEvent.Set();
    return S_OK;
}

HRESULT CMediaBase::OnMediaEvent(uint32_t /*value*/) {
    return E_FAIL;
}

int32_t CMediaBase::OnTimeout() {
    ScanEvent.Set();
    return 0;
}

HRESULT CMediaBase::CheckDevice(uint16_t id, uint32_t force) {
    return MethodGuard([&] {
        // The record is read under the list lock, so the media thread cannot destroy it here.
        CAutoLock lock(ListLock());
        const CDevice* device = FindDeviceLocked(id);
        if (!IsReadable(device)) {
            ThrowQuietly(VexHResult(VEX_ERR_DEVICE_NOT_FOUND));
        }
        if (force == 0 && !device->IsEnabled()) {
            ThrowQuietly(E_FAIL);
        }
        return S_OK;
    });
}

int32_t CMediaBase::OnStateChanged() {
    if (Started) {
        ScanEvent.Set();
    }
    return 0;
}

// An exception ends the thread at once, without OnThreadEnd. OnMediaThreadExit comes last: the
// object may be gone after it.
void CMediaBase::MediaThread() {
    MethodGuardDrop([this] {
        RunMediaLoop();
        return OnThreadEnd();
    });
    OnMediaThreadExit();
}

// Setting and resetting events and waiting cannot fail on this platform, so the loop ends
// only on StopEvent.
void CMediaBase::RunMediaLoop() {
    CEvent* const events[kWaitCount] = {&StopEvent, &ScanEvent, &RefreshEvent, &UserEvent};
    OnThreadBegin();
    for (;;) {
        switch (WaitForAny(events, kWaitCount, WaitTimeout)) {
        case kStopIndex:
            return;
        case kScanIndex:
            // Reset first: a request made during the sweep brings one more sweep.
            ScanEvent.Reset();
            Sweep();
            break;
        case kRefreshIndex:
            // Reset after: requests made during the sweep are answered by it.
            Sweep();
            RefreshEvent.Reset();
            break;
        case kUserIndex:
            UserEvent.Reset();
            OnUserEvent();
            break;
        case WAIT_TIMEOUT:
            OnTimeout();
            break;
        default:
            break;
        }
    }
}

void CMediaBase::Sweep() {
    MarkAllAbsent();
    Probe();
    RemoveAbsentDevices();
}
