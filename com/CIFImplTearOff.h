// The common part of the interface bases CIFImplM, CIFImplC and CIFImplDS: the interface's
// QueryInterface, AddRef and Release go to the object's QueryInterfaceImpl, AddRefImpl and
// ReleaseImpl, so every interface pointer shares the object's one count and one table.
//
// Object is the COM object's own class; it derives from CCoBaseImpl and from this base. The
// host sees the table of Interface unchanged: IUnknown's three methods, then the interface's
// own, which the object implements.
#pragma once

#include "com/CCoBaseImpl.h"

template <class Interface, class Object> class CIFImplTearOff : public Interface {
public:
    HRESULT VEXAPI QueryInterface(REFIID iid, void** out) override {
        return Owner().QueryInterfaceImpl(iid, out);
    }
    ULONG VEXAPI AddRef() override { return Owner().AddRefImpl(); }
    ULONG VEXAPI Release() override { return Owner().ReleaseImpl(); }

protected:
    CIFImplTearOff() = default;
    CIFImplTearOff(const CIFImplTearOff&) = delete;
    CIFImplTearOff& operator=(const CIFImplTearOff&) = delete;
    ~CIFImplTearOff() = default;

private:
    // The object's base, reached through the object's class; the object may keep its own
    // overrides of the three operations private.
    CCoBaseImpl& Owner() { return static_cast<Object&>(*this); }
};
