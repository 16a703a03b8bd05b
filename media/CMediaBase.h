// The medium-independent part of the media engine: one media thread that turns requests and
// time-outs into device sweeps. A sweep marks every device absent, lets the medium look for
// devices (Probe) and removes what was not found again; the device list's notifications carry
// the changes to the host.
//
// Threads: the media thread is owned by the engine. Start makes it, Stop ends and joins it;
// the owner of the engine stops it before destroying it (a derived engine stops in its own
// destructor at the latest, while its overrides still exist). Start and Stop are not called
// from two threads at once. Hooks run on these threads: OnStarting, OnStarted, OnStopping,
// OnStopped on the caller of Start or Stop; OnThreadBegin, the sweeps with Probe, OnTimeout,
// OnUserEvent and OnThreadEnd on the media thread, one at a time.
#pragma once

#include "common/Listeners.h"
#include "media/CDeviceList.h"
#include "module/base/VexError.h"
#include "platform/CriticalSection.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "vexrsmm/MediaInterfaces.h"

#include <atomic>
#include <cstdint>

class CMediaBase : public CDeviceList, public CStateListener {
public:
    // Registers the engine's state listener with the live-object registry.
    CMediaBase();
    // Ends a media thread that is still running, then leaves the registry.
    ~CMediaBase() override;

    // Runs OnStarting (a negative result is returned as it is), makes the media thread, whose
    // first act is a sweep, and returns OnStarted. 0x80043602 when no thread can be made.
    virtual HRESULT Start();
    virtual HRESULT OnStarting() { return S_OK; }
    virtual HRESULT OnStarted() { return S_OK; }
    // Runs OnStopping, tells every live connection of the process that the media stops, ends
    // the media thread (which removes and announces every device) and returns OnStopped.
    virtual HRESULT Stop();
    virtual HRESULT OnStopping() { return S_OK; }
    virtual HRESULT OnStopped() { return S_OK; }
    // Media thread, before its first wait: asks for a sweep.
    virtual int32_t OnThreadBegin();
    // Media thread, after its last wait: removes every device, then clears the stop request.
    virtual int32_t OnThreadEnd();
    // The media thread's very last step, after OnThreadEnd; the object may delete itself here.
    virtual void OnMediaThreadExit() {}
    // Asks for a sweep on behalf of the host. This and GetConfiguration share the media
    // object's interface methods, so they take the interfaces' calling convention.
    virtual HRESULT VEXAPI Refresh();
    // Never raised by the engine; the media object passes it to the host.
    virtual HRESULT OnMediaEvent(uint32_t value);
    // The medium looks for its devices: UpdateDevice for each one still there, AddDevice for
    // each new one. Runs on the media thread inside a sweep.
    virtual int32_t Probe() { return PureVirtualCall(); }
    // Media thread, when WaitTimeout passed without a request: asks for a sweep.
    virtual int32_t OnTimeout();
    // Media thread, when UserEvent was set.
    virtual int32_t OnUserEvent() { return 0; }
    // 0x80043604 when no device has the identifier; E_FAIL when force is 0 and the device is
    // not enabled; else S_OK.
    virtual HRESULT CheckDevice(uint16_t id, uint32_t force);
    virtual HRESULT VEXAPI GetConfiguration(MM_CONFIGURATION* /*config*/) {
        return PureVirtualCall();
    }
    virtual HRESULT SetConfiguration(MM_CONFIGURATION* /*config*/) { return PureVirtualCall(); }

    // Asks for a sweep while the engine is started.
    int32_t OnStateChanged() override;

protected:
    // Tells every live connection of the process that the media is going away.
    void CloseAllConnections();
    // True on the media thread itself, where Stop cannot wait for the thread to end.
    bool OnMediaThread() const { return Thread.IsCurrent(); }
    // Waits for a media thread that a Stop made on that thread left to end after its handler.
    void FinishMediaThread();

    // Set by Start once the media thread exists, cleared by Stop; read by the listener
    // operations on other threads.
    std::atomic<bool> Started{false};
    CThread Thread; // the media thread
    CEvent StopEvent;
    CEvent ScanEvent;    // a sweep, asked for by the engine and the phone link's reports
    CEvent RefreshEvent; // a sweep, asked for by the host
    CEvent UserEvent;    // spare for derived engines; nothing in the module sets it
    // Serialises the media object's opening of data streams against itself; the engine never
    // takes it.
    CComCriticalSection StreamLock;
    // The media thread's wait time-out in milliseconds, INFINITE for none; read anew for every
    // wait, written from the media thread, the phone link's thread and the host's threads.
    std::atomic<uint32_t> WaitTimeout{INFINITE};

private:
    void MediaThread();
    void RunMediaLoop();
    void Sweep();
    void EndMediaThread();
};
