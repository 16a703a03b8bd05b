#include "media/CMediaImpl.h"

#include "com/CAutoLock.h"
#include "com/IsReadable.h"

#include <memory>

namespace {

constexpr uint32_t kFirstWaitMs = 500;
constexpr uint32_t kRetryWaitMs = 5000;

} // namespace

CMediaImpl::CMediaImpl() = default;

CMediaImpl::~CMediaImpl() {
    MethodGuardDrop([this] {
        if (Started) {
            Stop();
        }
        return 0;
    });
}

HRESULT CMediaImpl::OnStarting() {
    return MethodGuard([this] {
        if (Started) {
            ThrowVexError(VEX_ERR_ALREADY_STARTED);
        }
        SetIdentity(nullptr);
        Stopping = false;
        PhoneLink.SetMediaListener(this);
        WaitTimeout = kFirstWaitMs;
        Wow64 = IsWow64();
        return S_OK;
    });
}

HRESULT CMediaImpl::OnStopping() {
    return MethodGuard([this] {
        SetIdentity(nullptr);
        WaitTimeout = INFINITE;
        // Set before the lock is asked for: a port change that comes after it gives way to the
        // stop instead of taking PortLock before the stop gets it.
        Stopping = true;
        CAutoLock lock(&PortLock);
        PhoneLink.CloseLink();
        return S_OK;
    });
}

int32_t CMediaImpl::Probe() {
    MethodGuardDrop([this] {
        if (Port == 0) {
            RemoveAllDevices();
            CAutoLock lock(&PortLock);
            // A configuration change may have opened a port meanwhile.
            if (Port == 0) {
                PhoneLink.CloseLink();
                WaitTimeout = kRetryWaitMs;
            }
            return 0;
        }
        CComBSTR identity;
        if (!CopyIdentity(identity) || identity.IsEmpty()) {
            RemoveAllDevices();
            return 0;
        }
        AddPhoneDevice();
        return 0;
    });
    return 0;
}

// The medium's one device, added unless it is listed already (it is then marked present).
void CMediaImpl::AddPhoneDevice() {
    auto device = std::make_unique<CDevice>();
    const uint8_t key = kDeviceKey;
    if (UpdateDevice(&key)) {
        return;
    }
    CComBSTR identity;
    CopyIdentity(identity);
    device->SetKey(kDeviceKey);
    device->SetName(identity);
    device->SetLink(&PhoneLink);
    AddDevice(device.release());
}

int32_t CMediaImpl::OnTimeout() {
    MethodGuardDrop([this] {
        WaitTimeout = kRetryWaitMs;
        CAutoLock lock(&PortLock);
        LoadPortConfiguration();
        if (Port != 0 && !Stopping) {
            if (SUCCEEDED(PhoneLink.OpenLink(Port))) {
                WaitTimeout = INFINITE;
            } else {
                Port = 0;
            }
        }
        return 0;
    });
    return 0;
}

int32_t CMediaImpl::OnIdentified(BSTR text) {
    MethodGuardDrop([this, text] {
        SetIdentity(text);
        WaitTimeout = INFINITE;
        ScanEvent.Set();
        return 0;
    });
    return 0;
}

int32_t CMediaImpl::OnLinkLost() {
    MethodGuardDrop([this] {
        SetIdentity(nullptr);
        Port = 0;
        ScanEvent.Set();
        return 0;
    });
    return 0;
}

int32_t CMediaImpl::OnDeviceLost(const uint8_t* key) {
    MethodGuardDrop([this, key] {
        if (IsReadable(key) && *key == kEveryDevice) {
            SetIdentity(nullptr);
            WaitTimeout = kRetryWaitMs;
            ScanEvent.Set();
        }
        return 0;
    });
    return 0;
}

// False when the text could not be copied; the copy is null when there is no identity.
bool CMediaImpl::CopyIdentity(CComBSTR& copy) {
    return MethodGuardOr(false, [&] {
        CAutoLock lock(&IdentityLock);
        copy = Identity;
        return true;
    });
}

void CMediaImpl::SetIdentity(BSTR text) {
    CComBSTR copy;
    copy.Attach(CopyBstr(text));
    CAutoLock lock(&IdentityLock);
    Identity = std::move(copy);
}
