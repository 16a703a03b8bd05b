// The phone's sense of time: a monotonic clock fine enough to keep the byte timing of a paced
// line.
#pragma once

#include <chrono>

using PhoneClock = std::chrono::steady_clock;
using PhoneTime = PhoneClock::time_point;
using PhoneDuration = PhoneClock::duration;

constexpr std::chrono::milliseconds Ms(int64_t count) {
    return std::chrono::milliseconds(count);
}
