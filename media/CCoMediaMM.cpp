#include "media/CCoMediaMM.h"

#include "com/CAutoLock.h"
#include "com/IsReadable.h"
#include "platform/CComBSTR.h"
#include "stream/CCoDSMM.h"
#include "vexrsmm/VexGuids.h"

#include <cstdint>
#include <memory>

namespace {

constexpr const char* kMediumName = "Serial cable";
constexpr uint32_t kMediaInfoValue1 = 1;
constexpr uint32_t kMediaInfoValue2 = 2;
constexpr uint32_t kDeviceAddedValue = 1;

// A device's Id has sixteen bits; a wider number names no device rather than the one its low
// bits name.
bool IsDeviceId(uint32_t deviceId) {
    return deviceId <= UINT16_MAX;
}

} // namespace

CCoMediaMM::~CCoMediaMM() {
    MethodGuardDrop([this] {
        if (Running) {
            Uninitialize();
        }
        // This object's OnThreadEnd must run before its part of the object goes.
        FinishMediaThread();
        return 0;
    });
}

HRESULT CCoMediaMM::QueryInterfaceImpl(REFIID iid, void** out) {
    IMediaMM* media = this;
    IConfigurationMM* configuration = this;
    return LookUpInterface(iid, out,
                           {{IID_IUnknown, PrimaryInterface()},
                            {IID_IMediaMM, media},
                            {IID_IConfigurationMM, configuration}});
}

HRESULT CCoMediaMM::Initialize(IUnknown* callback) {
    return MethodGuard([this, callback] {
        if (!IsReadable(callback)) {
            ThrowVexError(VEX_ERR_INVALID_ARG);
        }
        if (Running) {
            return VexHResult(VEX_ERR_ALREADY_STARTED);
        }
        // A media thread stopped from inside a notification lets go of the old callback as
        // it ends; that must happen before the new one is set, so the engine cannot be
        // started again from inside the same notification.
        if (ReleaseNotifyAtThreadEnd && (OnMediaThread() || PhoneLink.OnLinkThread())) {
            ThrowVexError(VEX_ERR_THREAD_START);
        }
        FinishMediaThread();
        StopBegun = false;
        IMediaNotifyMM* notify = nullptr;
        HRESULT hr =
            callback->QueryInterface(IID_IMediaNotifyMM, reinterpret_cast<void**>(&notify));
        {
            CAutoLock lock(&NotifyLock);
            MediaNotify = SUCCEEDED(hr) ? notify : nullptr;
        }
        if (SUCCEEDED(hr)) {
            hr = Start();
        }
        if (FAILED(hr)) {
            Stop();
            ReleaseMediaNotify();
            return hr;
        }
        Running = true;
        return hr;
    });
}

HRESULT CCoMediaMM::Uninitialize() {
    {
        CAutoLock lock(&NotifyLock);
        if (MediaNotify == nullptr || !Running) {
            return VexHResult(VEX_ERR_NOT_STARTED);
        }
    }
    return MethodGuard([this] {
        StopBegun = true;
        if (PhoneLink.OnLinkThread()) {
            StopOnMediaThread();
            return S_OK;
        }
        const HRESULT stopped = Stop();
        Running = false;
        if (OnMediaThread()) {
            ReleaseNotifyAtThreadEnd = true;
        } else {
            ReleaseMediaNotify();
        }
        return stopped;
    });
}

// The link thread cannot wait here for the media thread, which may itself be waiting for the
// link thread's handler to return (a sweep that closes the link); the media thread ends at
// once and stops the engine on its way out.
void CCoMediaMM::StopOnMediaThread() {
    Running = false;
    ReleaseNotifyAtThreadEnd = true;
    StopAtThreadEnd = true;
    StopEvent.Set();
}

void CCoMediaMM::OnFinalRelease() {
    if (!OnMediaThread() && !PhoneLink.OnLinkThread()) {
        delete this;
        return;
    }
    if (Running) {
        Uninitialize();
    }
    DeleteAtThreadEnd = true;
    StopEvent.Set();
}

void CCoMediaMM::OnMediaThreadExit() {
    if (DeleteAtThreadEnd) {
        delete this;
    }
}

int32_t CCoMediaMM::OnThreadEnd() {
    if (StopAtThreadEnd.exchange(false)) {
        Stop();
    }
    const int32_t ended = CMediaImpl::OnThreadEnd();
    if (ReleaseNotifyAtThreadEnd.exchange(false)) {
        ReleaseMediaNotify();
    }
    return ended;
}

void CCoMediaMM::ReleaseMediaNotify() {
    CAutoLock lock(&NotifyLock);
    if (IsReadable(MediaNotify)) {
        MediaNotify->Release();
    }
    MediaNotify = nullptr;
}

HRESULT CCoMediaMM::GetMediaInfo(MM_MEDIA_INFO* info) {
    if (info == nullptr) {
        return VexHResult(VEX_ERR_INVALID_ARG);
    }
    return MethodGuard([this, info] {
        info->Module = kModuleIdentity;
        info->Value1 = kMediaInfoValue1;
        info->Value2 = kMediaInfoValue2;
        const CComBSTR name(kMediumName);
        info->Name = name.Copy();
        info->Started = Running ? 1 : 0;
        info->Value3 = 0;
        info->Value4 = 0;
        return S_OK;
    });
}

HRESULT CCoMediaMM::GetDeviceList(MM_DEVICE_LIST* list) {
    if (list == nullptr) {
        return VexHResult(VEX_ERR_INVALID_ARG);
    }
    return CDeviceList::GetDeviceList(list);
}

HRESULT CCoMediaMM::Refresh() {
    if (Running) {
        CMediaBase::Refresh();
    }
    return S_OK;
}

// A host handler running on the link thread (a data or closed notification) holds the phone
// link's listener lock, and an open on another host thread holds StreamLock while it waits for
// that lock to attach its stream. Waiting for StreamLock there would deadlock the two, so the
// open from the handler is refused instead.
void CCoMediaMM::LockStreamsForHost() {
    if (!PhoneLink.OnLinkThread()) {
        StreamLock.Lock();
        return;
    }
    if (!StreamLock.TryLock()) {
        ThrowVexError(VEX_ERR_UNAVAILABLE);
    }
}

class VEX_SCOPED_CAPABILITY CCoMediaMM::HostStreamLock {
public:
    explicit HostStreamLock(CCoMediaMM& media) VEX_ACQUIRE(media.StreamLock) : m_media(media) {
        media.LockStreamsForHost();
    }
    HostStreamLock(const HostStreamLock&) = delete;
    HostStreamLock& operator=(const HostStreamLock&) = delete;
    ~HostStreamLock() VEX_RELEASE() { m_media.StreamLock.Unlock(); }

private:
    CCoMediaMM& m_media;
};

HRESULT CCoMediaMM::OpenDataStream(uint32_t deviceId, uint32_t channel, IDataStreamMM** stream) {
    if (stream == nullptr) {
        return VexHResult(VEX_ERR_INVALID_ARG);
    }
    if (!Running || StopBegun) {
        return VexHResult(VEX_ERR_NOT_STARTED);
    }
    if (!IsDeviceId(deviceId)) {
        return VexHResult(VEX_ERR_DEVICE_NOT_FOUND);
    }
    return MethodGuard([&] {
        const HostStreamLock lock(*this);
        return OpenStreamOn(static_cast<uint16_t>(deviceId), channel, stream);
    });
}

// Runs under StreamLock: makes the stream, binds it to a private copy of the device record and
// connects it; a stream whose connection fails is released again.
HRESULT CCoMediaMM::OpenStreamOn(uint16_t deviceId, uint32_t channel, IDataStreamMM** stream) {
    std::unique_ptr<CDevice> device;
    {
        CAutoLock listLock(ListLock());
        const CDevice* listed = FindDeviceLocked(deviceId);
        if (listed == nullptr) {
            return VexHResult(VEX_ERR_DEVICE_NOT_FOUND);
        }
        if (listed->GetInUse() != 0) {
            ThrowVexError(VEX_ERR_UNAVAILABLE);
        }
        device = std::make_unique<CDevice>(*listed);
    }
    auto* created = new (std::nothrow) CCoDSMM;
    if (!IsReadable(created)) {
        ThrowVexError(VEX_ERR_OUT_OF_MEMORY);
    }
    const HRESULT queried =
        created->QueryInterfaceImpl(IID_IDataStreamMM, reinterpret_cast<void**>(stream));
    if (FAILED(queried)) {
        delete created;
        *stream = nullptr;
        ThrowHResult(queried, 0);
    }
    created->BindDevice(device.get());
    const uint8_t key = device->GetKey();
    const HRESULT connected = created->Connect(&key, channel);
    // Tested after the stream is attached: a stop that began before this test is refused here,
    // and one that begins after it finds the stream in its walk and detaches it.
    const bool refused = SUCCEEDED(connected) && StopBegun;
    if (FAILED(connected) || refused) {
        (*stream)->Release();
        *stream = nullptr;
    }
    return refused ? VexHResult(VEX_ERR_NOT_STARTED) : connected;
}

HRESULT CCoMediaMM::Reserved1(uint32_t, uint32_t, uint32_t) {
    return E_NOTIMPL;
}

HRESULT CCoMediaMM::Reserved2(uint32_t, uint32_t) {
    return E_NOTIMPL;
}

HRESULT CCoMediaMM::CheckDevice(uint32_t deviceId, uint32_t force) {
    if (!IsDeviceId(deviceId)) {
        return VexHResult(VEX_ERR_DEVICE_NOT_FOUND);
    }
    return CMediaBase::CheckDevice(static_cast<uint16_t>(deviceId), force);
}

// The interface's GetConfiguration and the engine's share their signature: this one serves
// both, checking the host's pointer before the engine fills the record.
HRESULT CCoMediaMM::GetConfiguration(MM_CONFIGURATION* config) {
    if (config == nullptr) {
        return VexHResult(VEX_ERR_INVALID_ARG);
    }
    return CMediaImpl::GetConfiguration(config);
}

HRESULT CCoMediaMM::SetConfiguration(MM_CONFIGURATION config) {
    return CMediaImpl::SetConfiguration(&config);
}

HRESULT CCoMediaMM::OnDeviceAdded(CDevice* device) {
    NotifyDevice(device, DeviceEvent::Added);
    return S_OK;
}

HRESULT CCoMediaMM::OnDeviceRemoved(CDevice* device) {
    NotifyDevice(device, DeviceEvent::Removed);
    return S_OK;
}

HRESULT CCoMediaMM::OnDeviceChanged(CDevice* device) {
    NotifyDevice(device, DeviceEvent::Changed);
    return S_OK;
}

HRESULT CCoMediaMM::OnMediaEvent(uint32_t value) {
    MethodGuardDrop([this, value] {
        CAutoLock lock(&NotifyLock);
        if (IsReadable(MediaNotify)) {
            MediaNotify->NotifyMediaEvent(kModuleIdentity, value);
        }
        return 0;
    });
    return S_OK;
}

// The record lives on this stack and its texts are freed right after the host's call. The
// host hears of removed devices also while the engine stops.
void CCoMediaMM::NotifyDevice(CDevice* device, DeviceEvent event) {
    MethodGuardDrop([&] {
        CAutoLock lock(&NotifyLock);
        if (!IsReadable(MediaNotify) || (event != DeviceEvent::Removed && !Running)) {
            return 0;
        }
        MM_DEVICE_INFO info{};
        if (FAILED(FillDeviceInfo(&info, device))) {
            return 0;
        }
        struct InfoTexts {
            MM_DEVICE_INFO& info;
            ~InfoTexts() { FreeDeviceInfo(&info); }
        } texts{info};
        switch (event) {
        case DeviceEvent::Added:
            MediaNotify->NotifyDeviceAdded(kDeviceAddedValue, &info);
            break;
        case DeviceEvent::Removed:
            MediaNotify->NotifyDeviceRemoved(&info);
            break;
        case DeviceEvent::Changed:
            MediaNotify->NotifyDeviceChanged(&info);
            break;
        }
        return 0;
    });
}
