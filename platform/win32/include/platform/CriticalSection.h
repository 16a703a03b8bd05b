// Re-entrant critical section, the lock type of the whole module: the system's own critical
// section, held in storage of its size so that this header needs no system header.
#pragma once

#include <cstdint>

class CComCriticalSection {
public:
    CComCriticalSection();
    CComCriticalSection(const CComCriticalSection&) = delete;
    CComCriticalSection& operator=(const CComCriticalSection&) = delete;
    ~CComCriticalSection();

    void Lock();
    void Unlock();
    bool TryLock();

    // Satisfies Lockable, so std::lock_guard and std::unique_lock work too.
    void lock() { Lock(); }
    void unlock() { Unlock(); }
    bool try_lock() { return TryLock(); }

    // The size of the system's CRITICAL_SECTION on 32-bit Windows, checked where it is used.
    static constexpr unsigned kStorageBytes = 24;

private:
    alignas(void*) unsigned char m_storage[kStorageBytes];
};
