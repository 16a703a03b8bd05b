// The process-wide registry of live objects: media engines' state listeners, connections, and
// connections' bindings. An object enters its set when it is constructed (a binding: when it is
// connected) and leaves it before its memory is freed; the registry never owns what it points
// to. The media engine's stop walks the live connections.
//
// Locks: each set has its own re-entrant lock. The only nesting is connection lock before
// binding lock (a stream destroyed from inside the walk disconnects), so no cycle exists.
//
// Rule for objects that contain a connection (the data stream): the very first step of the
// object's destruction is RemoveConnection with its connection, before any of its own state is
// torn down. RemoveConnection waits on the connection lock while a walk runs on another thread,
// so once it has returned no walk is calling the connection and none will call it again; on the
// walk's own thread (the host releasing the stream from inside the callback the walk
// triggered) the lock is re-entered and the walk continues with the entry after this one. The
// connection base's own RemoveConnection later in the destruction then changes nothing.
#pragma once

#include "common/Listeners.h"
#include "platform/ComTypes.h"
#include "platform/CriticalSection.h"

#include <set>

// A connection's binding: the device key and the channel it was connected with.
struct CBindingRecord {
    uint8_t Key = 0;
    uint32_t Channel = 0;
};

class CLiveObjectRegistry {
public:
    CLiveObjectRegistry() = default;
    CLiveObjectRegistry(const CLiveObjectRegistry&) = delete;
    CLiveObjectRegistry& operator=(const CLiveObjectRegistry&) = delete;

    // Each returns false, changing nothing, for a pointer that fails IsReadable; else true,
    // also when the pointer was already present (add) or absent (remove). They call nothing
    // while they hold their set's lock; a failure of the set itself reaches the caller's guard.
    bool AddStateListener(CStateListener* p);
    bool RemoveStateListener(CStateListener* p);
    bool AddConnection(CMediaListener* p);
    bool RemoveConnection(CMediaListener* p);
    bool AddBinding(CBindingRecord* p);
    bool RemoveBinding(CBindingRecord* p);

    // Tells every live connection of the process OnMediaStopped, in ascending address order,
    // holding the connection lock for the whole walk. Exceptions from a connection are
    // dropped without a log line; entries that fail IsReadable are erased without a call. A
    // connection may remove itself, or be destroyed, during its call: the walk goes on with
    // the entry that followed it.
    HRESULT ForEachLiveConnection();

    // For tests and diagnostics.
    bool HasConnection(CMediaListener* p);
    size_t ConnectionCount();

private:
    template <class T> static bool Add(CComCriticalSection& lock, std::set<T*>& set, T* p);
    template <class T> static bool Remove(CComCriticalSection& lock, std::set<T*>& set, T* p);
    static void TellMediaStopped(CMediaListener* connection);

    CComCriticalSection m_stateListenerLock; // guards m_stateListeners
    std::set<CStateListener*> m_stateListeners;
    CComCriticalSection m_connectionLock; // guards m_connections; taken before m_bindingLock
    std::set<CMediaListener*> m_connections;
    CComCriticalSection m_bindingLock; // guards m_bindings
    std::set<CBindingRecord*> m_bindings;
};

// The module's one registry, built before every other static object of the module and torn
// down after them.
CLiveObjectRegistry& LiveObjects();
