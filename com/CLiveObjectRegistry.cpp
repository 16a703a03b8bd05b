#include "com/CLiveObjectRegistry.h"

#include "com/CAutoLock.h"
#include "com/IsReadable.h"
#include "module/InitOrder.h"
#include "module/VexError.h"

#include <algorithm>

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
    if (!Remove(m_connectionLock, m_connections, p)) {
        return false;
    }
    // A walk on another thread that is calling this connection finishes the call first; a walk
    // cannot pick it up any more, and one on this thread is the caller itself.
    std::unique_lock<std::mutex> lock(m_visitLock);
    m_visitEnded.wait(lock, [&] { return !IsVisitedElsewhere(p); });
    return true;
}

bool CLiveObjectRegistry::AddBinding(CBindingRecord* p) {
    return Add(m_bindingLock, m_bindings, p);
}

bool CLiveObjectRegistry::RemoveBinding(CBindingRecord* p) {
    return Remove(m_bindingLock, m_bindings, p);
}

HRESULT CLiveObjectRegistry::ForEachLiveConnection() {
    return MethodGuard([this] {
        for (CMediaListener* connection = NextConnection(nullptr); connection != nullptr;
             connection = NextConnection(connection)) {
            TellMediaStopped(connection);
            EndVisit(connection);
        }
        return S_OK;
    });
}

// The live connection after the given address (the first one for null), erasing unreadable
// entries on the way; the returned one is marked as visited by this thread before the
// connection lock is let go, so its removal waits for the visit. The call may have removed or
// destroyed connections, so the next entry is looked up again by address.
CMediaListener* CLiveObjectRegistry::NextConnection(CMediaListener* after) {
    CAutoLock guard(&m_connectionLock);
    auto entry = after == nullptr ? m_connections.begin() : m_connections.upper_bound(after);
    while (entry != m_connections.end() && !IsReadable(*entry)) {
        entry = m_connections.erase(entry);
    }
    if (entry == m_connections.end()) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_visitLock);
    m_visits.push_back({*entry, std::this_thread::get_id()});
    return *entry;
}

void CLiveObjectRegistry::EndVisit(CMediaListener* connection) {
    {
        std::lock_guard<std::mutex> lock(m_visitLock);
        const Visit visit{connection, std::this_thread::get_id()};
        m_visits.erase(std::find(m_visits.begin(), m_visits.end(), visit));
    }
    m_visitEnded.notify_all();
}

bool CLiveObjectRegistry::IsVisitedElsewhere(CMediaListener* connection) const {
    const std::thread::id self = std::this_thread::get_id();
    return std::any_of(m_visits.begin(), m_visits.end(), [&](const Visit& visit) {
        return visit.connection == connection && visit.walker != self;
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
