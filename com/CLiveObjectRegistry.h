// The process-wide registry of live objects: media engines' state listeners, connections, and
// connections' bindings. An object enters its set when it is constructed (a binding: when it is
// connected) and leaves it before its memory is freed; the registry never owns what it points
// to. The media engine's stop walks the live connections.
//
// Locks: each set has its own re-entrant lock, held only for the set's own work; the walk lets
// the connection lock go while it calls a connection.
//
// Rule for objects that contain a connection (the data stream): the very first step of the
// object's destruction is RemoveConnection with its connection, before any of its own state is
// torn down. Once it has returned no walk is calling the connection and none will call it: a
// walk on another thread that is calling it finishes that call first. On the walk's own thread
// (the host releasing the stream from inside the callback the walk triggered) it returns at
// once and the walk continues with the entry after this one. The connection base's own
// RemoveConnection later in the destruction then changes nothing.
#pragma once

#include "common/Listeners.h"
#include "platform/CriticalSection.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "vexrsmm/ComTypes.h"

#include <condition_variable>
#include <set>
#include <thread>
#include <vector>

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
    // Waits for a call that a walk on another thread is making on the connection.
    bool RemoveConnection(CMediaListener* p);
    bool AddBinding(CBindingRecord* p);
    bool RemoveBinding(CBindingRecord* p);

    // Tells every live connection of the process OnMediaStopped, in ascending address order.
    // RemoveConnection of a connection that a walk on another thread is calling waits until
    // the call has returned, so once it returns no walk calls that connection. Exceptions
    // from a connection are
    // dropped without a log line; entries that fail IsReadable are erased without a call. A
    // connection may remove itself, or be destroyed, during its call: the walk goes on with
    // the entry that followed it.
    HRESULT ForEachLiveConnection();

    // For tests and diagnostics.
    bool HasConnection(CMediaListener* p);
    size_t ConnectionCount();

private:
    // A set and the re-entrant lock that guards it, held only for the set's own work.
    template <class T> struct GuardedSet {
        bool Add(T* p) VEX_EXCLUDES(lock);
        bool Remove(T* p) VEX_EXCLUDES(lock);

        CComCriticalSection lock;
        std::set<T*> members VEX_GUARDED_BY(lock);
    };
    // A connection the walk is calling, and the walking thread.
    struct Visit {
        CMediaListener* connection;
        std::thread::id walker;
        bool operator==(const Visit& other) const {
            return connection == other.connection && walker == other.walker;
        }
    };

    static void TellMediaStopped(CMediaListener* connection);
    CMediaListener* NextConnection(CMediaListener* after) VEX_EXCLUDES(m_connections.lock);
    void EndVisit(CMediaListener* connection) VEX_EXCLUDES(m_visitLock);
    bool IsVisitedElsewhere(CMediaListener* connection) const VEX_REQUIRES(m_visitLock);

    GuardedSet<CStateListener> m_stateListeners;
    GuardedSet<CMediaListener> m_connections; // its lock is taken before that of m_bindings
    // Guards m_visits; taken after the connections' lock, never before it. The walk does not hold
    // the connection lock while it calls a connection: the call takes the phone link's
    // listener lock, which the link thread holds when a host destroys a stream from inside a
    // notification, and that destruction takes the connection lock.
    CMutex m_visitLock VEX_ACQUIRED_AFTER(m_connections.lock);
    std::condition_variable m_visitEnded;
    std::vector<Visit> m_visits VEX_GUARDED_BY(m_visitLock);
    GuardedSet<CBindingRecord> m_bindings;
};

// The module's one registry, built before every other static object of the module and torn
// down after them.
CLiveObjectRegistry& LiveObjects();
