// Re-entrant critical section, the lock type of the whole module.
#pragma once

#include "platform/ThreadAnnotations.h"

#include <mutex>

class VEX_CAPABILITY("mutex") CComCriticalSection {
public:
    CComCriticalSection() = default;
    CComCriticalSection(const CComCriticalSection&) = delete;
    CComCriticalSection& operator=(const CComCriticalSection&) = delete;

    void Lock() VEX_ACQUIRE() { m_mutex.lock(); }
    void Unlock() VEX_RELEASE() { m_mutex.unlock(); }
    bool TryLock() VEX_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

    // Satisfies Lockable, so std::lock_guard and std::unique_lock work too.
    void lock() VEX_ACQUIRE() { Lock(); }
    void unlock() VEX_RELEASE() { Unlock(); }
    bool try_lock() VEX_TRY_ACQUIRE(true) { return TryLock(); }

private:
    std::recursive_mutex m_mutex;
};
