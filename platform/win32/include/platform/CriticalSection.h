// Re-entrant critical section, the lock type of the whole module: the system's own critical
// section, held in storage of its size so that this header needs no system header.
#pragma once

#include "platform/ThreadAnnotations.h"

#include <cstdint>

class VEX_CAPABILITY("mutex") CComCriticalSection {
public:
    CComCriticalSection();
    CComCriticalSection(const CComCriticalSection&) = delete;
    CComCriticalSection& operator=(const CComCriticalSection&) = delete;
    ~CComCriticalSection();

    void Lock() VEX_ACQUIRE();
    void Unlock() VEX_RELEASE();
    bool TryLock() VEX_TRY_ACQUIRE(true);

    // Satisfies Lockable, so std::lock_guard and std::unique_lock work too.
    void lock() VEX_ACQUIRE() { Lock(); }
    void unlock() VEX_RELEASE() { Unlock(); }
    bool try_lock() VEX_TRY_ACQUIRE(true) { return TryLock(); }

    // The size of the system's CRITICAL_SECTION on 32-bit Windows, checked where it is used.
    static constexpr unsigned kStorageBytes = 24;

private:
    alignas(void*) unsigned char m_storage[kStorageBytes];
};
