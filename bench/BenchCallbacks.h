// The host's two callbacks on one object a benchmark owns: it answers for both interfaces,
// leaves the module's references uncounted (the benchmark outlives every use) and takes the
// calls no benchmark measures; a benchmark's host adds what it does with the others.
#pragma once

#include "vexrsmm/MediaInterfaces.h"
#include "vexrsmm/VexGuids.h"

namespace bench {

class CBenchCallbacks : public IMediaNotifyMM, public IDataNotifyMM {
public:
    HRESULT VEXAPI QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IMediaNotifyMM || iid == IID_IUnknown) {
            *out = static_cast<IMediaNotifyMM*>(this);
        } else if (iid == IID_IDataNotifyMM) {
            *out = static_cast<IDataNotifyMM*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG VEXAPI AddRef() override { return 2; }
    ULONG VEXAPI Release() override { return 1; }
    HRESULT VEXAPI NotifyMediaEvent(GUID, uint32_t) override { return S_OK; }
    HRESULT VEXAPI NotifyDeviceChanged(MM_DEVICE_INFO*) override { return S_OK; }

protected:
    ~CBenchCallbacks() = default;
};

} // namespace bench
