// Manual-reset events and the one waiting primitive of the module.
#pragma once

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t WAIT_TIMEOUT = 0x102u;

class CEventWaiter;

// An unnamed manual-reset event, created non-signalled: once set it stays set until reset, and
// it wakes every thread that waits on it.
class CEvent {
public:
    CEvent() = default;
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;
    ~CEvent();

    void Set();
    void Reset();
    bool IsSet() const;

private:
    friend class CEventWaiter;
    void AddWaiter(CEventWaiter* waiter);
    void RemoveWaiter(CEventWaiter* waiter);

    mutable CMutex m_mutex; // guards the state and the waiter list
    bool m_signalled VEX_GUARDED_BY(m_mutex) = false;
    std::vector<CEventWaiter*> m_waiters VEX_GUARDED_BY(m_mutex);
};

// Waits until one of the events is set or the time-out passes (INFINITE: no time-out). Returns
// the index of the set event, the first-listed winning when several are set, or WAIT_TIMEOUT.
// Null entries are never set.
uint32_t WaitForAny(CEvent* const* events, size_t count, uint32_t timeoutMs);

inline uint32_t WaitForAny(std::initializer_list<CEvent*> events, uint32_t timeoutMs) {
    return WaitForAny(events.begin(), events.size(), timeoutMs);
}

// True when the event was set within the time-out.
inline bool WaitForEvent(CEvent& event, uint32_t timeoutMs) {
    CEvent* list[] = {&event};
    return WaitForAny(list, 1, timeoutMs) == 0;
}

// Pauses for the given time unless stop is set first (a null stop pauses the whole time).
// Returns true when the pause ran its full length, false when stop ended it early.
bool PauseUnless(CEvent* stop, uint32_t ms);
