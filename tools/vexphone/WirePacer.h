// The wire time of a serial line: at BAUD 8N1 a byte takes 10 bit times to cross. A byte that
// waits to cross starts as soon as the wire is free and has arrived at the far end one byte time
// later; only bytes that have arrived may be taken there.
#pragma once

#include "tools/vexphone/PhoneClock.h"

#include <cstddef>

class CWirePacer {
public:
    // baud 0: no pacing, every byte arrives at once.
    explicit CWirePacer(unsigned baud);

    bool IsPacing() const { return m_byteTime.count() != 0; }
    // Of want bytes that wait to cross from since on, how many have arrived by now.
    size_t Arrived(PhoneTime since, PhoneTime now, size_t want) const;
    // count of the bytes that waited from since on were taken at the far end.
    void Moved(PhoneTime since, size_t count);
    // When the first byte that waits from since on has arrived.
    PhoneTime NextArrival(PhoneTime since) const { return ArrivalOf(since, 1); }
    // When the count-th byte that waits from since on has arrived.
    PhoneTime ArrivalOf(PhoneTime since, size_t count) const;
    // When the bytes moved so far have crossed; bytes that follow at once wait from here.
    PhoneTime FreeAt() const { return m_freeAt; }

private:
    PhoneTime Start(PhoneTime since) const { return since > m_freeAt ? since : m_freeAt; }

    std::chrono::nanoseconds m_byteTime;
    PhoneTime m_freeAt{};
};
