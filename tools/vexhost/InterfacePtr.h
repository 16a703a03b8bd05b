// An owned reference to an interface: released when the owner lets go.
#pragma once

#include "vexrsmm/ComTypes.h"

#include <utility>

template <class Interface> class CInterfacePtr {
public:
    CInterfacePtr() = default;
    // Takes over a reference the caller holds.
    explicit CInterfacePtr(Interface* taken) : m_p(taken) {}
    CInterfacePtr(const CInterfacePtr&) = delete;
    CInterfacePtr& operator=(const CInterfacePtr&) = delete;
    CInterfacePtr(CInterfacePtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    CInterfacePtr& operator=(CInterfacePtr&& other) noexcept {
        if (this != &other) {
            Reset();
            m_p = std::exchange(other.m_p, nullptr);
        }
        return *this;
    }
    ~CInterfacePtr() { Reset(); }

    Interface* Get() const { return m_p; }
    Interface* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // Where a call stores a new reference; what was held is released first.
    void** Out() {
        Reset();
        return reinterpret_cast<void**>(&m_p);
    }
    // Releases the reference; returns the count the object reported (0 when nothing was held).
    ULONG Reset() { return m_p != nullptr ? std::exchange(m_p, nullptr)->Release() : 0; }

private:
    Interface* m_p = nullptr;
};

// Asks from for the interface iid; an empty pointer and the failure in hr when it has none.
template <class Interface>
CInterfacePtr<Interface> QueryFor(IUnknown* from, REFIID iid, HRESULT& hr) {
    Interface* raw = nullptr;
    hr =
        from != nullptr ? from->QueryInterface(iid, reinterpret_cast<void**>(&raw)) : E_NOINTERFACE;
    // A failing call may still have written something: it is no reference.
    return CInterfacePtr<Interface>(SUCCEEDED(hr) ? raw : nullptr);
}
