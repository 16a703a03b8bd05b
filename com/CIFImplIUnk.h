// IUnknown of a COM object: QueryInterface, AddRef and Release hand over to three internal
// operations, which the object base supplies.
#pragma once

#include "module/base/VexError.h"
#include "vexrsmm/ComTypes.h"

class CIFImplIUnk : public IUnknown {
public:
    HRESULT VEXAPI QueryInterface(REFIID iid, void** out) override {
        return InternalQueryInterface(iid, out);
    }
    ULONG VEXAPI AddRef() override { return InternalAddRef(); }
    ULONG VEXAPI Release() override { return InternalRelease(); }

    virtual HRESULT InternalQueryInterface(REFIID /*iid*/, void** /*out*/) {
        return PureVirtualCall();
    }
    virtual ULONG InternalAddRef() { return static_cast<ULONG>(PureVirtualCall()); }
    virtual ULONG InternalRelease() { return static_cast<ULONG>(PureVirtualCall()); }

protected:
    CIFImplIUnk() = default;
    CIFImplIUnk(const CIFImplIUnk&) = delete;
    CIFImplIUnk& operator=(const CIFImplIUnk&) = delete;
    ~CIFImplIUnk() = default;
};
