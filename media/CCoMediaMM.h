// The media object: the one object a host gets from VexLoadModule. Through IMediaMM the host
// starts and stops the module with its callback, reads the module's identity and device list,
// asks for a sweep, checks a device and opens data streams; through IConfigurationMM it reads
// and sets the port. Behind the interfaces the object is the serial media engine, and it passes
// the engine's device notifications to the host's callback.
#pragma once

#include "com/CCoBaseImpl.h"
#include "com/CIFImplC.h"
#include "com/CIFImplM.h"
#include "media/CMediaImpl.h"
#include "platform/CriticalSection.h"
#include "platform/ThreadAnnotations.h"

#include <atomic>

class CCoMediaMM : public CCoBaseImpl,
                   public CIFImplM<CCoMediaMM>,
                   public CIFImplC<CCoMediaMM>,
                   public CMediaImpl {
public:
    CCoMediaMM() = default;
    // A media object released while running is stopped first and lets go of the host's
    // callback, so no thread of the engine outlives it.
    ~CCoMediaMM() override;

    HRESULT QueryInterfaceImpl(REFIID iid, void** out) override;

    // IMediaMM
    HRESULT VEXAPI Initialize(IUnknown* callback) override;
    HRESULT VEXAPI Uninitialize() override;
    HRESULT VEXAPI GetMediaInfo(MM_MEDIA_INFO* info) override;
    HRESULT VEXAPI GetDeviceList(MM_DEVICE_LIST* list) override;
    HRESULT VEXAPI Refresh() override;
    HRESULT VEXAPI OpenDataStream(uint32_t deviceId, uint32_t channel,
                                  IDataStreamMM** stream) override;
    HRESULT VEXAPI Reserved1(uint32_t a, uint32_t b, uint32_t c) override;
    HRESULT VEXAPI Reserved2(uint32_t a, uint32_t b) override;
    HRESULT VEXAPI CheckDevice(uint32_t deviceId, uint32_t force) override;

    // IConfigurationMM
    HRESULT VEXAPI GetConfiguration(MM_CONFIGURATION* config) override;
    HRESULT VEXAPI SetConfiguration(MM_CONFIGURATION config) override;

    // The engine's notifications, passed to the host.
    HRESULT OnDeviceAdded(CDevice* device) override;
    HRESULT OnDeviceRemoved(CDevice* device) override;
    HRESULT OnDeviceChanged(CDevice* device) override;
    HRESULT OnMediaEvent(uint32_t value) override;
    // Stops the engine for an Uninitialize made on the link thread, and after the engine's own
    // end of the media thread lets go of a host callback that an Uninitialize on the media or
    // link thread left in place.
    int32_t OnThreadEnd() override;
    void OnMediaThreadExit() override;

private:
    // The engine's CheckDevice and SetConfiguration take other arguments than the interface
    // methods of the same names, which serve the host.
    using CMediaBase::CheckDevice;
    using CMediaImpl::SetConfiguration;

    enum class DeviceEvent { Added, Removed, Changed };

    HRESULT OpenStreamOn(uint16_t deviceId, uint32_t channel, IDataStreamMM** stream)
        VEX_REQUIRES(StreamLock);
    void LockStreamsForHost() VEX_ACQUIRE(StreamLock);
    class HostStreamLock;
    void NotifyDevice(CDevice* device, DeviceEvent event);
    void OnFinalRelease() override;
    void ReleaseMediaNotify();
    void StopOnMediaThread();

    // True between a successful Initialize and the next Uninitialize.
    std::atomic<bool> Running{false};
    // Set by Uninitialize before the stop begins, cleared by the next Initialize. A stream
    // opened while the stop is under way could miss the stop's walk over the streams and stay
    // attached to the phone link, which goes with this object; such a stream is refused.
    std::atomic<bool> StopBegun{false};
    // Set by an Uninitialize made inside a notification on the media thread: that thread ends
    // only after the host's call returns, and the host hears of the removals before its
    // callback is let go, as with an Uninitialize on any other thread.
    std::atomic<bool> ReleaseNotifyAtThreadEnd{false};
    // Set by an Uninitialize made inside a notification on the link thread (data or closed):
    // stopping waits for the link thread, so the media thread stops the engine as it ends.
    std::atomic<bool> StopAtThreadEnd{false};
    // Set when the host let go of its last reference from inside a notification on the media
    // or link thread: code of this object is still on that thread's stack, so the media thread
    // deletes the object as it ends.
    std::atomic<bool> DeleteAtThreadEnd{false};
    // The host's callback; one reference is held while it is set.
    IMediaNotifyMM* MediaNotify VEX_GUARDED_BY(NotifyLock) = nullptr;
    // Guards MediaNotify and is held across every call made through it: the reference stays
    // valid until a notification that has begun returns. Re-entrant, so the host may call the
    // module from inside its callback.
    CComCriticalSection NotifyLock;
};
