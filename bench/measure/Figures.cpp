/*
 * Builds test messages and works out the figures the benchmarks print: timestamps, the theoretical
 * stop-and-wait time, and medians and percentiles. The limit is built in steps, from fragment
 * count to wire bytes to microseconds. The functions share no state and can be called in any
 * order.
 */
#include "bench/measure/Figures.h"

#include "serial/FrameCodec.h"

#include <algorithm>
#include <chrono>

namespace bench {

namespace {
constexpr double kBitsPerByte = 10.0; // 8N1: start bit, 8 data bits, stop bit
} // namespace

std::vector<uint8_t> LinkMessage(uint8_t type, size_t bodyBytes) {
    // The body length goes high byte first, so 1000 becomes 0x03 0xE8; two bytes hold at most
    // 65535.
    std::vector<uint8_t> message = {frame::kStartByte,
                                    frame::kPhoneAddress,
                                    frame::kPcAddress,
                                    type,
                                    static_cast<uint8_t>(bodyBytes >> 8),
                                    static_cast<uint8_t>(bodyBytes & 0xFF)};
    for (size_t i = 0; i < bodyBytes; ++i) {
        // The pattern runs 7, 20, 33 and wraps at 256; 13 is odd, so it repeats only after 256
        // bytes.
        message.push_back(static_cast<uint8_t>(i * 13 + 7));
    }
    return message;
}

double NowMicros() {
    using namespace std::chrono;
    // The steady clock ignores wall-clock changes; only differences between two readings mean
    // anything.
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

size_t FragmentsFor(size_t bodyBytes) {
    // Rounds up: with 120 data bytes a fragment, 1000 bytes need 9. An empty body still costs one
    // frame.
    return bodyBytes == 0 ? 1 : (bodyBytes + frame::kMaxFragmentData - 1) / frame::kMaxFragmentData;
}

size_t StopAndWaitWireBytes(size_t bodyBytes) {
    size_t wire = 0;
    size_t left = bodyBytes;
    for (size_t k = FragmentsFor(bodyBytes); k > 0; --k) {
        // The last fragment carries the remainder, 40 bytes of 1000 after eight full ones.
        const size_t data = std::min(left, frame::kMaxFragmentData);
        left -= data;
        wire += frame::DataFrameBytes(frame::LengthField(data)) + frame::kAckFrameBytes;
    }
    return wire;
}

double StopAndWaitMicros(size_t bodyBytes) {
    // At 115200 baud, 140 wire bytes take about 12153 microseconds.
    return StopAndWaitWireBytes(bodyBytes) * kBitsPerByte * 1e6 / kPacedBaud;
}

// Takes a copy, so sorting leaves the caller's order alone.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

Spread SpreadOf(std::vector<double> values) {
    Spread spread;
    if (values.empty()) {
        return spread;
    }
    std::sort(values.begin(), values.end());
    const auto rank = [&](double fraction) {
        // Rounds down: among 25 values, p90 is index 22 and p99 index 24.
        const size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size()));
        return values[std::min(index, values.size() - 1)];
    };
    spread.median = Median(values);
    spread.p90 = rank(0.90);
    spread.p99 = rank(0.99);
    return spread;
}

} // namespace bench
