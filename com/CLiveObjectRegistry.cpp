#include "com/CLiveObjectRegistry.h"

#include "com/CAutoLock.h"
#include "com/IsReadable.h"
#include "module/InitOrder.h"
#include "module/VexError.h"

namespace {
CLiveObjectRegistry g_liveObjects VEX_INIT_ORDER(VEX_ORDER_LIVE_OBJECTS);
} // namespace

CLiveObjectRegistry& LiveObjects() {
    return g_liveObjects;
}

template <class T>
bool CLiveObjectRegistry::Add(CComCriticalSection& lock, std::set<T*>& set, T* p) {
    CAutoLock guard(&lock);
    if (!IsReadable(p)) {
        return false;
    }
    set.insert(p);
    return true;
}

template <class T>
bool CLiveObjectRegistry::Remove(CComCriticalSection& lock, std::set<T*>& set, T* p) {
    CAutoLock guard(&lock);
    if (!IsReadable(p)) {
        return false;
    }
    set.erase(p);
    return true;
}

bool CLiveObjectRegistry::AddStateListener(CStateListener* p) {
    return Add(m_stateListenerLock, m_stateListeners, p);
}

bool CLiveObjectRegistry::RemoveStateListener(CStateListener* p) {
    return Remove(m_stateListenerLock, m_stateListeners, p);
}

bool CLiveObjectRegistry::AddConnection(CMediaListener* p) {
    return Add(m_connectionLock, m_connections, p);
}

bool CLiveObjectRegistry::RemoveConnection(CMediaListener* p) {
    return Remove(m_connectionLock, m_connections, p);
}

bool CLiveObjectRegistry::AddBinding(CBindingRecord* p) {
    return Add(m_bindingLock, m_bindings, p);
}

bool CLiveObjectRegistry::RemoveBinding(CBindingRecord* p) {
    return Remove(m_bindingLock, m_bindings, p);
}

HRESULT CLiveObjectRegistry::ForEachLiveConnection() {
    return MethodGuard([this] {
        CAutoLock guard(&m_connectionLock);
        auto entry = m_connections.begin();
        while (entry != m_connections.end()) {
            CMediaListener* connection = *entry;
            if (IsReadable(connection)) {
                TellMediaStopped(connection);
                // The call may have removed or destroyed this connection or others, so the
                // entry after it is looked up again by its address.
                entry = m_connections.upper_bound(connection);
            } else {
                entry = m_connections.erase(entry);
            }
        }
        return S_OK;
    });
}

void CLiveObjectRegistry::TellMediaStopped(CMediaListener* connection) {
    // A failing connection must not keep the others from hearing of the stop, and is not
    // reported.
    try {
        connection->OnMediaStopped();
    } catch (...) {
    }
}

bool CLiveObjectRegistry::HasConnection(CMediaListener* p) {
    CAutoLock guard(&m_connectionLock);
    return m_connections.count(p) != 0;
}

size_t CLiveObjectRegistry::ConnectionCount() {
    CAutoLock guard(&m_connectionLock);
    return m_connections.size();
}
