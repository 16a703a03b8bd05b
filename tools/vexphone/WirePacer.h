// The wire time of a serial line: at BAUD 8N1 a byte takes 10 bit times, so bytes may move no
// faster than BAUD / 10 a second. Bytes move in small bursts of at most one slack period ahead
// of the wire; a late caller never catches up by bursting.
#pragma once

#include "tools/vexphone/PhoneClock.h"

#include <cstddef>

class CWirePacer {
public:
    // baud 0: no pacing, every byte may move at once.
    explicit CWirePacer(unsigned baud);

    bool IsPacing() const { return m_byteTime.count() != 0; }
    // How many of want bytes may move now; 0 while the wire is still busy.
    size_t Allowance(PhoneTime now, size_t want) const;
    void Moved(PhoneTime now, size_t count);
    // When the next byte may move.
    PhoneTime NextAllowed() const { return m_busyUntil - kSlack; }
    // When the bytes moved so far have left the wire.
    PhoneTime BusyUntil() const { return m_busyUntil; }

private:
    static constexpr std::chrono::microseconds kSlack{1000};
    std::chrono::nanoseconds m_byteTime;
    PhoneTime m_busyUntil;
};
