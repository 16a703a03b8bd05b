// Each lock rule broken once, and kept once, with the module's own lock types and marks. The
// lock-rule stage of the test command compiles this file with clang's -verify: every broken
// rule must be reported on the line that names its message, and nothing else may be. A mark that
// came to expand to nothing, or a lock type that lost its capability, makes the stage fail
// instead of passing without checking anything. Not part of any build.
#include "com/CAutoLock.h"
#include "platform/CriticalSection.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

#include <condition_variable>

namespace {

class CSectionGuarded {
public:
    int ReadUnlocked() const {
        return m_value; // expected-error {{reading variable 'm_value' requires holding mutex}}
    }

    void WriteInScope() {
        {
            CAutoLock lock(&m_lock);
            m_value = 1;
        }
        m_value = 2; // expected-error {{writing variable 'm_value' requires holding mutex}}
    }

    void CallLockedWithout() {
        BumpLocked(); // expected-error {{calling function 'BumpLocked' requires holding mutex}}
    }

    void CallLockedWith() {
        CAutoLock lock(&m_lock);
        BumpLocked();
    }

    void TakeAgain() {
        CAutoLock lock(&m_lock);
        TakeLock(); // expected-error {{cannot call function 'TakeLock' while mutex}}
    }

    CComCriticalSection* Lock() VEX_RETURN_CAPABILITY(m_lock) { return &m_lock; }
    void BumpLocked() VEX_REQUIRES(m_lock) { ++m_value; }
    void TakeLock() VEX_EXCLUDES(m_lock) { CAutoLock lock(&m_lock); }

    CComCriticalSection m_lock;
    int m_value VEX_GUARDED_BY(m_lock) = 0;
};

// A lock handed out by its owner is the owner's lock to the analysis.
void BumpThroughReturnedLock(CSectionGuarded& guarded) {
    CAutoLock lock(guarded.Lock());
    guarded.BumpLocked();
}

class CMutexGuarded {
public:
    void WriteUnlocked() {
        m_ready = true; // expected-error {{writing variable 'm_ready' requires holding mutex}}
    }

    void WaitMarked() {
        CMutexLock lock(m_mutex);
        lock.Wait(m_changed, [this]() VEX_REQUIRES(m_mutex) { return m_ready; });
    }

    void WaitUnmarked() {
        CMutexLock lock(m_mutex);
        lock.Wait(m_changed, [this] {
            return m_ready; // expected-error {{reading variable 'm_ready' requires holding mutex}}
        });
    }

    void TakeTwice() {
        CMutexLock first(m_mutex); // expected-note {{mutex acquired here}}
        // expected-error@+1 {{acquiring mutex 'm_mutex' that is already held}}
        CMutexLock second(m_mutex);
    }

private:
    CMutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready VEX_GUARDED_BY(m_mutex) = false;
};

} // namespace
