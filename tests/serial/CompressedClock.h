// A link timebase for phone-link tests against the real phone simulator: the protocol's fixed
// pauses and the waits for an answer that does not come are cut short in real time, and the
// time cut is added to the tick, so the link sees its waits run out as they would. Answers
// that do come end a wait as soon as they are there, as on the real clock. Tests that measure
// the protocol's timing on the wire switch it off and run on real time.
#pragma once

#include "serial/LinkTimebase.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

class CCompressedClock : public CLinkTimebase {
public:
    // The real time a pause takes at most. The link purges the line after its pause behind the
    // frame-mode command: the phone must have read the command by then, also on a loaded
    // machine, so the pauses of half a second stay whole and only longer ones are cut.
    static constexpr uint32_t kPauseMs = 500;
    // The real time a wait for the answer to a frame takes at most: far more than the phone
    // needs to answer on a loaded machine.
    static constexpr uint32_t kAnswerWaitMs = 1500;
    // The real time a wait for the phone's own message ("OK", the identity reply) takes at
    // most: the phone may send it again after its own wait of 3 s on the real clock.
    static constexpr uint32_t kPhoneWaitMs = 6000;

    // Off: every pause and wait takes its full time.
    std::atomic<bool> compressed{true};

    uint32_t Tick() override { return CLinkTimebase::Tick() + m_skippedMs.load(); }

    bool Pause(uint32_t ms) override {
        const uint32_t real = Cut(ms, kPauseMs);
        if (!CLinkTimebase::Pause(real)) {
            return false;
        }
        m_skippedMs += ms - real;
        return true;
    }

    LinkAnswer WaitForAnswer(CEvent& ack, CEvent& nak, uint32_t timeoutMs) override {
        const uint32_t real = Cut(timeoutMs, kAnswerWaitMs);
        const LinkAnswer answer = CLinkTimebase::WaitForAnswer(ack, nak, real);
        if (answer == LinkAnswer::None) {
            m_skippedMs += timeoutMs - real;
        }
        return answer;
    }

    bool WaitForEvent(CEvent& event, uint32_t timeoutMs) override {
        const uint32_t real = Cut(timeoutMs, kPhoneWaitMs);
        if (CLinkTimebase::WaitForEvent(event, real)) {
            return true;
        }
        if (!StopEvent().IsSet()) {
            m_skippedMs += timeoutMs - real;
        }
        return false;
    }

private:
    uint32_t Cut(uint32_t ms, uint32_t most) const { return compressed ? std::min(ms, most) : ms; }

    std::atomic<uint32_t> m_skippedMs{0};
};
