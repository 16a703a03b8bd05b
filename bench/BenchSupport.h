// What the Linux benchmark programs share beside the figures of bench/measure: finding the
// simulator, the command line, the pseudo-terminal floor and the processor time of the process.
#pragma once

#include "bench/measure/Figures.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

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

// The fixed waits of detection, from Initialize to NotifyDeviceAdded: the first sweep's wait
// (500 ms when a port is set before the start, else 5000 ms), the pause before the link thread
// starts (400), the pause at the command rate (500), the pause after the frame-mode command
// (500), the wake-up burst's pause before the probe (100) and the pause after the identity
// reply (500).
uint32_t DetectionFixedWaitsMs(bool portSetBeforeStart);

// Processor time (user + system) the whole process spends while the calling thread sleeps.
double ProcessCpuMillisOver(unsigned seconds);

} // namespace bench
