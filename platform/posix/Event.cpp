#include "platform/Event.h"

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <vector>

class CEventWaiter;

// The event's flag and the waiters to wake when it is set.
struct CEvent::State {
    void AddWaiter(CEventWaiter* waiter);
    void RemoveWaiter(CEventWaiter* waiter);

    mutable CMutex mutex; // guards the flag and the waiter list
    bool signalled VEX_GUARDED_BY(mutex) = false;
    std::vector<CEventWaiter*> waiters VEX_GUARDED_BY(mutex);
};

// A waiter is registered on every event it waits for; setting one of them wakes it.
class CEventWaiter {
public:
    void Wake() {
        CMutexLock lock(m_mutex);
        m_woken = true;
        m_cv.notify_one();
    }

    // Returns false when the deadline passed without a wake-up.
    bool Sleep(bool forever, std::chrono::steady_clock::time_point deadline) {
        CMutexLock lock(m_mutex);
        const auto woken = [this]() VEX_REQUIRES(m_mutex) { return m_woken; };
        if (forever) {
            lock.Wait(m_cv, woken);
        } else if (!lock.WaitUntil(m_cv, deadline, woken)) {
            return false;
        }
        m_woken = false;
        return true;
    }

    static void Register(CEvent* const* events, size_t count, CEventWaiter* waiter) {
        for (size_t i = 0; i < count; ++i) {
            if (events[i] != nullptr) {
                events[i]->SystemState().AddWaiter(waiter);
            }
        }
    }

    static void Unregister(CEvent* const* events, size_t count, CEventWaiter* waiter) {
        for (size_t i = 0; i < count; ++i) {
            if (events[i] != nullptr) {
                events[i]->SystemState().RemoveWaiter(waiter);
            }
        }
    }

private:
    CMutex m_mutex; // guards m_woken
    std::condition_variable m_cv;
    bool m_woken VEX_GUARDED_BY(m_mutex) = false;
};

CEvent::CEvent() : m_state(std::make_unique<State>()) {}

CEvent::~CEvent() = default;

void CEvent::Set() {
    CMutexLock lock(m_state->mutex);
    m_state->signalled = true;
    for (CEventWaiter* waiter : m_state->waiters) {
        waiter->Wake();
    }
}

void CEvent::Reset() {
    CMutexLock lock(m_state->mutex);
    m_state->signalled = false;
}

bool CEvent::IsSet() const {
    CMutexLock lock(m_state->mutex);
    return m_state->signalled;
}

void CEvent::State::AddWaiter(CEventWaiter* waiter) {
    CMutexLock lock(mutex);
    waiters.push_back(waiter);
}

void CEvent::State::RemoveWaiter(CEventWaiter* waiter) {
    CMutexLock lock(mutex);
    waiters.erase(std::remove(waiters.begin(), waiters.end(), waiter), waiters.end());
}

namespace {

constexpr uint32_t kNoneSet = UINT32_MAX;

uint32_t FirstSet(CEvent* const* events, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (events[i] != nullptr && events[i]->IsSet()) {
            return static_cast<uint32_t>(i);
        }
    }
    return kNoneSet;
}

} // namespace

uint32_t WaitForAny(CEvent* const* events, size_t count, uint32_t timeoutMs) {
    uint32_t index = FirstSet(events, count);
    if (index != kNoneSet || timeoutMs == 0) {
        return index != kNoneSet ? index : WAIT_TIMEOUT;
    }
    const bool forever = timeoutMs == INFINITE;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    CEventWaiter waiter;
    // Registering before the next test means a Set between test and sleep still wakes us.
    CEventWaiter::Register(events, count, &waiter);
    while ((index = FirstSet(events, count)) == kNoneSet) {
        if (!waiter.Sleep(forever, deadline)) {
            index = FirstSet(events, count);
            break;
        }
    }
    CEventWaiter::Unregister(events, count, &waiter);
    return index != kNoneSet ? index : WAIT_TIMEOUT;
}

bool PauseUnless(CEvent* stop, uint32_t ms) {
    CEvent never;
    return !WaitForEvent(stop != nullptr ? *stop : never, ms);
}
