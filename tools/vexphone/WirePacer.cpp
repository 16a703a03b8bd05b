#include "tools/vexphone/WirePacer.h"

#include <algorithm>

namespace {

constexpr int64_t kBitsPerByte = 10; // start bit, 8 data bits, stop bit
constexpr int64_t kNanosecondsPerSecond = 1000000000;

} // namespace

CWirePacer::CWirePacer(unsigned baud)
    : m_byteTime(baud == 0 ? 0 : kNanosecondsPerSecond * kBitsPerByte / baud), m_busyUntil() {}

size_t CWirePacer::Allowance(PhoneTime now, size_t want) const {
    if (!IsPacing()) {
        return want;
    }
    const PhoneTime start = std::max(now, m_busyUntil);
    const PhoneTime horizon = now + kSlack;
    if (start >= horizon) {
        return 0;
    }
    const auto fitting = static_cast<size_t>((horizon - start) / m_byteTime);
    return std::min(want, std::max<size_t>(fitting, 1));
}

void CWirePacer::Moved(PhoneTime now, size_t count) {
    if (IsPacing()) {
        m_busyUntil = std::max(now, m_busyUntil) + m_byteTime * static_cast<int64_t>(count);
    }
}
