// What the benchmark programs share: message building, the clock, the stop-and-wait limit of
// the line and the table they print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

// Points the phone simulator and the module at the build or install this program belongs to,
// unless VEX_TEST_BIN_DIR names another.
void UseOwnDirectory();

// Reads the command line of a benchmark that takes --quick and --help: -1 to run (quick tells
// which run), else the status to exit with (0 after the help, 2 for an unknown option).
int ReadQuickOption(int argc, char** argv, const char* program, const char* help, bool& quick);

// One figure of the pseudo-terminal floor (ptyfloor, next to this program): a direction
// ("send", "receive"), the way the PC side takes its input ("poll", "blocking", "handoff1",
// "handoff2") and the spread of its round trips in microseconds.
struct FloorFigure {
    std::string direction;
    std::string way;
    Spread spread;
};
// Runs ptyfloor with the given rounds; false (with a message) when it fails.
bool MeasureFloor(int rounds, std::vector<FloorFigure>& figures);
// The median of one figure; 0 when it is missing.
double FloorMedian(const std::vector<FloorFigure>& figures, const std::string& direction,
                   const std::string& way);

void PrintThroughputHeader(const char* title);
// One row: messages/s, payload bytes/s, the median time per fragment, and for a paced run the
// ratio of the stop-and-wait limit to the measured time.
void PrintThroughputRow(size_t bodyBytes, const std::vector<double>& sendMicros, bool paced);

// Processor time (user + system) the whole process spends while the calling thread sleeps.
double ProcessCpuMillisOver(unsigned seconds);

} // namespace bench
