#include "stream/CConnectionBase.h"

#include "com/IsReadable.h"

CConnectionBase::CConnectionBase() {
    // A failure of the set reaches the creator: a connection the stop cannot reach is never
    // handed out.
    LiveObjects().AddConnection(this);
}

CConnectionBase::~CConnectionBase() {
    MethodGuardDrop([this] {
        LiveObjects().RemoveConnection(this);
        LiveObjects().RemoveBinding(&Binding);
        return 0;
    });
}

HRESULT CConnectionBase::BindDevice(const CDevice* device) {
    if (!IsReadable(device)) {
        return E_FAIL;
    }
    // The copy is made before the old record goes, so a failed copy changes nothing.
    BoundDevice = std::make_unique<CDevice>(*device);
    DeviceKey = device->GetKey();
    return S_OK;
}

HRESULT CConnectionBase::Connect(const uint8_t* key, uint32_t channel) {
    return MethodGuard([&] {
        if (!IsReadable(key)) {
            ThrowVexError(VEX_ERR_INVALID_ARG);
        }
        Channel = channel;
        DeviceKey = *key;
        Binding = CBindingRecord{*key, channel};
        const HRESULT attached = AttachLink();
        if (SUCCEEDED(attached)) {
            LiveObjects().AddBinding(&Binding);
        }
        return attached;
    });
}

HRESULT CConnectionBase::Disconnect() {
    return MethodGuard([this] {
        const HRESULT detached = DetachLink();
        DeviceKey = 0;
        LiveObjects().RemoveBinding(&Binding);
        Binding.Key = 0;
        return detached;
    });
}

HRESULT CConnectionBase::WriteMessage(const uint8_t* data, uint32_t length) {
    return MethodGuard([&] {
        if (length == 0 || !IsReadable(data)) {
            // SendData has checked its arguments already and reports its own failures.
            ThrowQuietly(VexHResult(VEX_ERR_SEND_FAILED));
        }
        return Send(length, data);
    });
}

int32_t CConnectionBase::OnMediaStopped() {
    return MethodGuard([this] {
        DetachAndNotify();
        return S_OK;
    });
}

int32_t CConnectionBase::OnDeviceGone(const uint8_t* key) {
    return MethodGuard([&] {
        if (IsReadable(key) && *key == DeviceKey) {
            DetachAndNotify();
        }
        return S_OK;
    });
}

void CConnectionBase::DetachAndNotify() {
    DetachLink();
    OnDisconnected();
}
