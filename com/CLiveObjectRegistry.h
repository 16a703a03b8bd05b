// The process-wide registry of live objects: media engines' state listeners, connections, and
// connections' bindings. The media engine's stop walks the live connections.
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

    // Each returns false, changing nothing, for a pointer that fails IsReadable.
    bool AddStateListener(CStateListener* p);
    bool RemoveStateListener(CStateListener* p);
    bool AddConnection(CMediaListener* p);
    bool RemoveConnection(CMediaListener* p);
    bool AddBinding(CBindingRecord* p);
    bool RemoveBinding(CBindingRecord* p);

    // Tells every live connection OnMediaStopped, in address order, holding the connection
    // lock for the whole walk; erases entries that fail IsReadable.
    HRESULT ForEachLiveConnection();

    // For tests and diagnostics.
    bool HasConnection(CMediaListener* p);
    size_t ConnectionCount();

private:
    template <class T> static bool Add(CComCriticalSection& lock, std::set<T*>& set, T* p);
    template <class T> static bool Remove(CComCriticalSection& lock, std::set<T*>& set, T* p);

    CComCriticalSection m_stateListenerLock; // guards m_stateListeners
    std::set<CStateListener*> m_stateListeners;
    CComCriticalSection m_connectionLock; // guards m_connections; taken before m_bindingLock
    std::set<CMediaListener*> m_connections;
    CComCriticalSection m_bindingLock; // guards m_bindings
    std::set<CBindingRecord*> m_bindings;
};

// The module's one registry, built before every other static object of the module.
CLiveObjectRegistry& LiveObjects();
