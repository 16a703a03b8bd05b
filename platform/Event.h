// Manual-reset events and the one waiting primitive of the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t WAIT_TIMEOUT = 0x102u;

// An unnamed manual-reset event, created non-signalled: once set it stays set until reset, and
// it wakes every thread that waits on it. An event the system could not make is never set; the
// waits on it then only time out.
class CEvent {
public:
    CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;
    ~CEvent();

    void Set();
    void Reset();
    bool IsSet() const;

    // The system's side of the event, made once with it; the waits of this system's
    // implementation reach it here.
    struct State;
    State& SystemState() const { return *m_state; }

private:
    std::unique_ptr<State> m_state;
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
