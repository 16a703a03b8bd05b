#include "platform/Event.h"

#include <windows.h>

#include <memory>
#include <vector>

// The system's event object; null when the system could not make one.
struct CEvent::State {
    HANDLE handle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

CEvent::CEvent() : m_state(std::make_unique<State>()) {}

CEvent::~CEvent() {
    if (m_state->handle != nullptr) {
        CloseHandle(m_state->handle);
    }
}

void CEvent::Set() {
    if (m_state->handle != nullptr) {
        SetEvent(m_state->handle);
    }
}

void CEvent::Reset() {
    if (m_state->handle != nullptr) {
        ResetEvent(m_state->handle);
    }
}

bool CEvent::IsSet() const {
    return m_state->handle != nullptr && WaitForSingleObject(m_state->handle, 0) == WAIT_OBJECT_0;
}

// The system wait takes no null handles: the events that exist are waited on, and the index the
// system gives is mapped back to the caller's list. The system reports the lowest index of the
// set handles, so the first-listed set event wins as promised.
uint32_t WaitForAny(CEvent* const* events, size_t count, uint32_t timeoutMs) {
    std::vector<HANDLE> handles;
    std::vector<uint32_t> indexes;
    for (size_t i = 0; i < count && handles.size() < MAXIMUM_WAIT_OBJECTS; ++i) {
        if (events[i] != nullptr && events[i]->SystemState().handle != nullptr) {
            handles.push_back(events[i]->SystemState().handle);
            indexes.push_back(static_cast<uint32_t>(i));
        }
    }
    if (handles.empty()) {
        Sleep(timeoutMs);
        return WAIT_TIMEOUT;
    }
    const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                                FALSE, timeoutMs);
    if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + handles.size()) {
        return indexes[result - WAIT_OBJECT_0];
    }
    return WAIT_TIMEOUT;
}

bool PauseUnless(CEvent* stop, uint32_t ms) {
    CEvent never;
    return !WaitForEvent(stop != nullptr ? *stop : never, ms);
}
