#include "com/CCoBaseImpl.h"

#include "com/IsReadable.h"

HRESULT CCoBaseImpl::InternalQueryInterface(REFIID iid, void** out) {
    return QueryInterfaceImpl(iid, out);
}

ULONG CCoBaseImpl::InternalAddRef() {
    return AddRefImpl();
}

ULONG CCoBaseImpl::InternalRelease() {
    return ReleaseImpl();
}

ULONG CCoBaseImpl::AddRefImpl() {
    // The caller already holds a reference, so no other memory needs ordering here.
    return static_cast<ULONG>(m_refCount.fetch_add(1, std::memory_order_relaxed) + 1);
}

ULONG CCoBaseImpl::ReleaseImpl() {
    // Release order publishes this thread's writes to the thread that deletes; acquire order
    // lets the deleting thread see every other thread's writes.
    const int32_t count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count != 0) {
        return static_cast<ULONG>(count);
    }
    OnFinalRelease();
    return 0;
}

HRESULT CCoBaseImpl::LookUpInterface(REFIID iid, void** out,
                                     std::initializer_list<CInterfaceEntry> table) {
    if (!IsReadable(out)) {
        return VexHResult(VEX_ERR_INVALID_ARG);
    }
    if (!IsReadableReference(&iid)) {
        *out = nullptr;
        return VexHResult(VEX_ERR_INVALID_ARG);
    }
    return MethodGuard([&] {
        for (const CInterfaceEntry& entry : table) {
            if (IsEqualGUID(iid, entry.Iid)) {
                *out = entry.Interface;
                AddRefImpl();
                return S_OK;
            }
        }
        *out = nullptr;
        return E_NOINTERFACE;
    });
}
