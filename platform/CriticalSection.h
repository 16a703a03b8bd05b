// Re-entrant critical section, the lock type of the whole module. Each system keeps its own lock
// in the storage here, so that taking the lock allocates nothing and this header needs no system
// header; each implementation checks that its lock fits.
#pragma once

#include "platform/ThreadAnnotations.h"

#include <cstddef>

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

    // Six words hold the largest of the systems' locks: 24 bytes on 32-bit systems, 40 on
    // 64-bit ones.
    static constexpr size_t kStorageBytes = 6 * sizeof(void*);

private:
    alignas(void*) unsigned char m_storage[kStorageBytes];
};
