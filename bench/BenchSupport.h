// What the benchmark programs share: message building, the clock, the stop-and-wait limit of
// the line and the table they print.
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

void PrintThroughputHeader(const char* title);
// One row: messages/s, payload bytes/s, the median time per fragment, and for a paced run the
// ratio of the stop-and-wait limit to the measured time.
void PrintThroughputRow(size_t bodyBytes, const std::vector<double>& sendMicros, bool paced);

// Processor time (user + system) the whole process spends while the calling thread sleeps.
double ProcessCpuMillisOver(unsigned seconds);

} // namespace bench
