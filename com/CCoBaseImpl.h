// The base of the module's COM objects: one reference count and one interface table shared by
// every interface of an object. The object deletes itself when its count reaches 0.
//
// An object derives from CCoBaseImpl first (its primary interface, the one IUnknown answers
// with), then from one interface base per host-facing interface, each given the object's own
// class (CIFImplM, CIFImplC, CIFImplDS), and supplies its table in QueryInterfaceImpl:
//
//   class CCoExample : public CCoBaseImpl, public CIFImplDS<CCoExample> {
//       HRESULT QueryInterfaceImpl(REFIID iid, void** out) override {
//           IDataStreamMM* stream = this;
//           return LookUpInterface(iid, out, {{IID_IUnknown, PrimaryInterface()},
//                                             {IID_IDataStreamMM, stream}});
//       }
//       ...
//   };
//
// The object does not declare QueryInterface, AddRef or Release itself: the bases answer them
// on every interface. On the object's own class those names are ambiguous (every interface has
// them), so module code holding the object's class calls QueryInterfaceImpl, AddRefImpl and
// ReleaseImpl.
//
// The module allocates an object with new; its count starts at 0 and the creator raises it to
// 1 by asking for an interface. Until then the creator may delete it directly; afterwards only
// the last Release does.
//
// The base holds no critical section: no operation of the module locks a whole object, so the
// unused one of the usual form is left out.
#pragma once

#include "com/CIFImplIUnk.h"

#include <atomic>
#include <initializer_list>

// One row of an object's interface table.
struct CInterfaceEntry {
    const IID& Iid;
    IUnknown* Interface; // the object's part that implements the interface
};

class CCoBaseImpl : public CIFImplIUnk {
public:
    CCoBaseImpl() = default;
    virtual ~CCoBaseImpl() = default;

    HRESULT InternalQueryInterface(REFIID iid, void** out) override;
    ULONG InternalAddRef() override;
    ULONG InternalRelease() override;

    // The object's interface table; every interface pointer of the object answers with it.
    virtual HRESULT QueryInterfaceImpl(REFIID /*iid*/, void** /*out*/) { return PureVirtualCall(); }
    // Adds 1 to the count and returns the new count.
    virtual ULONG AddRefImpl();
    // Takes 1 from the count; at 0 calls OnFinalRelease. Returns the new count.
    virtual ULONG ReleaseImpl();

protected:
    // The last reference is gone: deletes the object. An object whose own thread may be the
    // one letting go puts its deletion off until that thread is out of its code.
    virtual void OnFinalRelease() { delete this; }
    // The IUnknown the object answers for IUnknown: the same pointer from every interface.
    IUnknown* PrimaryInterface() { return this; }

    // Answers a QueryInterface from the table, compared in table order: on a match the entry's
    // interface is stored and the count raised (S_OK); else null is stored (E_NOINTERFACE).
    // A null out-pointer, or a null identifier from a host that calls through the table, gives
    // VEX_ERR_INVALID_ARG without a log line; the out-pointer, when there is one, is set null.
    HRESULT LookUpInterface(REFIID iid, void** out, std::initializer_list<CInterfaceEntry> table);

private:
    // Changed only by atomic steps, so concurrent AddRef and Release keep it exact and
    // exactly one Release sees 0.
    std::atomic<int32_t> m_refCount{0};
};
