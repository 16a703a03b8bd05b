#include "com/CLiveObjectRegistry.h"

#include "com/CAutoLock.h"
#include "com/IsReadable.h"
#include "module/base/InitOrder.h"
#include "module/base/VexError.h"
#include "platform/Assert.h"

#include <algorithm>

namespace {
CLiveObjectRegistry g_liveObjects VEX_INIT_ORDER(VEX_ORDER_LIVE_OBJECTS);
} // namespace

CLiveObjectRegistry& LiveObjects() {
    return g_liveObjects;
}

template <class T> bool CLiveObjectRegistry::GuardedSet<T>::Add(T* p) {
    CAutoLock guard(&lock);
    if (!IsReadable(p)) {
        return false;
    }
    members.insert(p);
    return true;
}

template <class T> bool CLiveObjectRegistry::GuardedSet<T>::Remove(T* p) {
    CAutoLock guard(&lock);
    if (!IsReadable(p)) {
        return false;
    }
    members.erase(p);
    return true;
}

bool CLiveObjectRegistry::AddStateListener(CStateListener* p) {
    return m_stateListeners.Add(p);
}

bool CLiveObjectRegistry::RemoveStateListener(CStateListener* p) {
    return m_stateListeners.Remove(p);
}

bool CLiveObjectRegistry::AddConnection(CMediaListener* p) {
    return m_connections.Add(p);
}

bool CLiveObjectRegistry::RemoveConnection(CMediaListener* p) {
    if (!m_connections.Remove(p)) {
        return false;
    }
    // A walk on another thread that is calling this connection finishes the call first; a walk
    // cannot pick it up any more, and one on this thread is the caller itself.
    CMutexLock lock(m_visitLock);
    lock.Wait(m_visitEnded, [&]() VEX_REQUIRES(m_visitLock) { return !IsVisitedElsewhere(p); });
    return true;
}

bool CLiveObjectRegistry::AddBinding(CBindingRecord* p) {
    return m_bindings.Add(p);
}

bool CLiveObjectRegistry::RemoveBinding(CBindingRecord* p) {
    return m_bindings.Remove(p);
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
    CAutoLock guard(&m_connections.lock);
    auto entry =
        after == nullptr ? m_connections.members.begin() : m_connections.members.upper_bound(after);
    while (entry != m_connections.members.end() && !IsReadable(*entry)) {
        entry = m_connections.members.erase(entry);
    }
    if (entry == m_connections.members.end()) {
        return nullptr;
    }
    CMutexLock lock(m_visitLock);
    m_visits.push_back({*entry, std::this_thread::get_id()});
    return *entry;
}

void CLiveObjectRegistry::EndVisit(CMediaListener* connection) {
    {
        CMutexLock lock(m_visitLock);
        const Visit visit{connection, std::this_thread::get_id()};
        // NextConnection marked this visit, and only this thread ends it.
        const auto entry = std::find(m_visits.begin(), m_visits.end(), visit);
        VEX_ASSERT(entry != m_visits.end());
        m_visits.erase(entry);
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
    CAutoLock guard(&m_connections.lock);
    return m_connections.members.count(p) != 0;
}

size_t CLiveObjectRegistry::ConnectionCount() {
    CAutoLock guard(&m_connections.lock);
    return m_connections.members.size();
}
