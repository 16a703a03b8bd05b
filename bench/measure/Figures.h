// The figures every benchmark works out, on every system the link runs on: message building, the
// clock, the stop-and-wait limit of the paced line and the spread of a set of times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

constexpr unsigned kPacedBaud = 115200;

// A link message with a six-byte header of the type and a counting body.
std::vector<uint8_t> LinkMessage(uint8_t type, size_t bodyBytes);

double NowMicros();

// The fragments a body of the given size is cut into, and the bytes that cross the line for
// it in stop-and-wait: every frame and its 10-byte acknowledgement.
size_t FragmentsFor(size_t bodyBytes);
size_t StopAndWaitWireBytes(size_t bodyBytes);
// The shortest time a message can take at the paced rate, 8N1 (10 bits a byte).
double StopAndWaitMicros(size_t bodyBytes);

double Median(std::vector<double> values);

// Median, 90th and 99th percentile (nearest rank) of a set of times.
struct Spread {
    double median = 0;
    double p90 = 0;
    double p99 = 0;
};
Spread SpreadOf(std::vector<double> values);

} // namespace bench
