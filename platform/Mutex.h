// A plain lock, not re-entrant, for state that a few short steps touch at a time, and its scoped
// holder; both are known to the compiler's lock-rule analysis. The holder also waits on a
// condition variable, letting the lock go for the wait as std::unique_lock does. A condition
// it tests runs with the lock held, so a lambda that reads guarded state says so with
// VEX_REQUIRES.
#pragma once

#include "platform/ThreadAnnotations.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

class VEX_CAPABILITY("mutex") CMutex {
public:
    CMutex() = default;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void Lock() VEX_ACQUIRE() { m_mutex.lock(); }
    void Unlock() VEX_RELEASE() { m_mutex.unlock(); }

private:
    friend class CMutexLock;
    std::mutex m_mutex;
};

class VEX_SCOPED_CAPABILITY CMutexLock {
public:
    explicit CMutexLock(CMutex& mutex) VEX_ACQUIRE(mutex) : m_lock(mutex.m_mutex) {}
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;
    ~CMutexLock() VEX_RELEASE() {}

    // Until ready() holds.
    template <class Ready> void Wait(std::condition_variable& changed, Ready ready) {
        changed.wait(m_lock, ready);
    }
    // False when the deadline passed with ready() still false.
    template <class Clock, class Duration, class Ready>
    bool WaitUntil(std::condition_variable& changed,
                   const std::chrono::time_point<Clock, Duration>& deadline, Ready ready) {
        return changed.wait_until(m_lock, deadline, ready);
    }
    template <class Rep, class Period, class Ready>
    bool WaitFor(std::condition_variable& changed, const std::chrono::duration<Rep, Period>& limit,
                 Ready ready) {
        return changed.wait_for(m_lock, limit, ready);
    }

private:
    std::unique_lock<std::mutex> m_lock;
};
