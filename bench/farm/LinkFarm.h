// One run of the farm: N phone simulators, each paced at 115200 baud and echoing, and N host
// processes with one module each, reaching their phones through the pseudo-terminals or through
// one ser2net process serving them all on loopback; detection, sending with every echo checked,
// an idle spell, and a cable pull on every link at once.
#pragma once

#include "tools/platform/StopSignals.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace farm {

enum class Transport { Pty, Ser2net };
const char* TransportName(Transport transport);

struct FarmSettings {
    double sendSeconds = 30;
    double idleSeconds = 10;
    unsigned handoverBytes = 1; // the phones hand their paced bytes over this many at a time
};

// What one run measured; the vectors hold one entry per link that got that far.
struct FarmRow {
    Transport transport = Transport::Pty;
    size_t links = 0;
    double load = 0; // the one-minute load average at the start
    unsigned handoverBytes = 1;
    std::vector<double> detectMs;
    uint32_t fixedWaitsMs = 0;
    std::vector<double> pacedRatios;   // round trips, both ways
    std::vector<double> sendingRatios; // the way to the phone
    std::vector<double> echoRatios;    // the echo's way back, from the end of the sending
    unsigned messages = 0;
    unsigned lost = 0;
    unsigned corrupted = 0;
    double sendCpuPercentPerLink = 0;   // the hosts' processor time while sending
    double sendWakeUpsPerSecond = 0;    // a host's wake-ups a second while sending
    double phoneCpuPercentPerLink = 0;  // the phone simulators', over the same time
    double serverCpuPercentPerLink = 0; // ser2net's
    double idleCpuPercentPerLink = 0;
    unsigned long idleWakeUps = 0; // of all hosts together
    size_t threadsPerHost = 0;     // the most of any host
    size_t descriptorsPerHost = 0;
    double residentKiBPerHost = 0;
    std::vector<double> recoverySeconds; // from the pull to the device's return
    std::string failure;                 // empty when every step ran
};

// Runs the farm; false when it could not be run to its end (row.failure says why). A stop
// signal on stop ends it early; every process it started is ended before it returns.
bool RunFarm(Transport transport, size_t links, const FarmSettings& settings, const CWakePipe& stop,
             FarmRow& row);

// The one-minute load average; 0 when unknown.
double LoadAverage();

} // namespace farm
