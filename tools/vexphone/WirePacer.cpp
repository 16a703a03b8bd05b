#include "tools/vexphone/WirePacer.h"

#include <algorithm>

namespace {

constexpr int64_t kBitsPerByte = 10; // start bit, 8 data bits, stop bit
constexpr int64_t kNanosecondsPerSecond = 1000000000;

} // namespace

CWirePacer::CWirePacer(unsigned baud)
    : m_byteTime(baud == 0 ? 0 : kNanosecondsPerSecond * kBitsPerByte / baud) {}

size_t CWirePacer::Arrived(PhoneTime since, PhoneTime now, size_t want) const {
    if (!IsPacing()) {
        return want;
    }
    const PhoneTime start = Start(since);
    if (now < start + m_byteTime) {
        return 0;
    }
    return std::min(want, static_cast<size_t>((now - start) / m_byteTime));
}

void CWirePacer::Moved(PhoneTime since, size_t count) {
    if (IsPacing()) {
        // Counted from the wire's start, not from now, so a late caller loses no wire time.
        m_freeAt = Start(since) + m_byteTime * static_cast<int64_t>(count);
    }
}

PhoneTime CWirePacer::ArrivalOf(PhoneTime since, size_t count) const {
    return IsPacing() ? Start(since) + m_byteTime * static_cast<int64_t>(count) : since;
}
