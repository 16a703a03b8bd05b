// The link's sense of time: the millisecond tick, pauses, the wait for an answer to a sent frame
// and the phone link's waits for the phone. The link owner's stop request ends pauses and waits
// early, so a link whose owner is shutting down runs out its tries without waiting for answers.
// Tests replace the whole timebase with a virtual clock.
#pragma once

#include "platform/Event.h"
#include "platform/Tick.h"

#include <cstdint>

// What ended a wait for the answer to a frame.
enum class LinkAnswer {
    Ack,     // the acknowledgement event was set (checked first)
    Nak,     // the negative acknowledgement event was set
    None,    // the time-out passed
    Stopped, // the owner asked the link to stop
};

class CLinkTimebase {
public:
    CLinkTimebase() = default;
    CLinkTimebase(const CLinkTimebase&) = delete;
    CLinkTimebase& operator=(const CLinkTimebase&) = delete;
    virtual ~CLinkTimebase() = default;

    // The millisecond tick; idle times are unsigned 32-bit differences of it.
    virtual uint32_t Tick() { return GetTickCount(); }

    // Pauses for ms; returns false when a stop request ended the pause early.
    virtual bool Pause(uint32_t ms) { return PauseUnless(&m_stop, ms); }

    // Waits up to timeoutMs for either event, the acknowledgement first when both are set.
    virtual LinkAnswer WaitForAnswer(CEvent& ack, CEvent& nak, uint32_t timeoutMs) {
        switch (WaitForAny({&ack, &nak, &m_stop}, timeoutMs)) {
        case 0:
            return LinkAnswer::Ack;
        case 1:
            return LinkAnswer::Nak;
        case 2:
            return LinkAnswer::Stopped;
        default:
            return LinkAnswer::None;
        }
    }

    // Waits up to timeoutMs for the event; false when the time-out passed or a stop request
    // ended the wait.
    virtual bool WaitForEvent(CEvent& event, uint32_t timeoutMs) {
        return WaitForAny({&event, &m_stop}, timeoutMs) == 0;
    }

    // The owner's stop request: pauses and waits end at once until it is cleared.
    void RequestStop() { m_stop.Set(); }
    void ClearStop() { m_stop.Reset(); }
    bool StopRequested() const { return m_stop.IsSet(); }

protected:
    // For a timebase of its own: its waits end at once once this is set.
    CEvent& StopEvent() { return m_stop; }

private:
    // Lives as long as the timebase, so a pause never waits on an event that is gone.
    CEvent m_stop;
};
