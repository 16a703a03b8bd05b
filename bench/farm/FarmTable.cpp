#include "bench/farm/FarmTable.h"

#include "bench/BenchSupport.h"
#include "bench/farm/FarmHosts.h"
#include "bench/farm/FarmProtocol.h"
#include "bench/measure/Figures.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <thread>

namespace farm {

namespace {

double Lowest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double Highest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double P99(const std::vector<double>& values) {
    return values.empty() ? 0 : bench::SpreadOf(values).p99;
}

double Median(const std::vector<double>& values) {
    return values.empty() ? 0 : bench::Median(values);
}

const char* const kPtyNote = "each host's port is its phone's pseudo-terminal";
const char* const kSer2netNote =
    "one ser2net serves every phone's pseudo-terminal\non a loopback TCP port of its own, each "
    "host's port mapped to rfc2217://127.0.0.1:PORT.\nA pseudo-terminal has no modem lines: a "
    "preload library shows ser2net CTS on, and off\nonce the phone's end has hung up";

} // namespace

bool RowHolds(const FarmRow& row) {
    return row.failure.empty() && row.lost == 0 && row.corrupted == 0 &&
           row.detectMs.size() == row.links && row.recoverySeconds.size() == row.links;
}

void PrintTableHeader(Transport transport, const FarmSettings& settings) {
    std::printf("\n%s: N phone simulators paced at 115200 baud, each echoing, and N host "
                "processes with one\nmodule each; %s.\nMachine: %u cores. Each link sends "
                "%zu-byte messages for %.0f s, every echo checked; the phones hand their bytes "
                "over %u at a time.\nDetection's fixed waits: %u ms.\n",
                TransportName(transport), transport == Transport::Ser2net ? kSer2netNote : kPtyNote,
                std::thread::hardware_concurrency(), kBodyBytes, settings.sendSeconds,
                settings.handoverBytes, bench::DetectionFixedWaitsMs(true));
    std::printf("%5s %5s | %-22s | %-25s | %-17s | %-24s | %-11s | %-16s | %-12s\n", "links",
                "load", "detect ms med/p99/max", "paced ratio", "messages", "sending: cpu %/link",
                "idle", "per host", "after pull");
    std::printf("%5s %5s | %-22s | %-25s | %-17s | %-24s | %-11s | %-16s | %-12s\n", "", "", "",
                "med / min (to / from med)", "sent lost corrupt", "host wake/s phone srv",
                "cpu% wakes", "thr fd KiB", "back med/max s");
}

void PrintTableRow(const FarmRow& row) {
    std::printf("%5zu %5.2f | %6.0f %6.0f %6.0f   | %5.3f %5.3f (%5.3f %5.3f) | %6u %4u %5u  | "
                "%4.2f %6.0f %5.2f %5.2f | %5.3f %4lu | %3zu %3zu %7.0f  | %2zu %4.1f %4.1f\n",
                row.links, row.load, Median(row.detectMs), P99(row.detectMs), Highest(row.detectMs),
                Median(row.pacedRatios), Lowest(row.pacedRatios), Median(row.sendingRatios),
                Median(row.echoRatios), row.messages, row.lost, row.corrupted,
                row.sendCpuPercentPerLink, row.sendWakeUpsPerSecond, row.phoneCpuPercentPerLink,
                row.serverCpuPercentPerLink, row.idleCpuPercentPerLink, row.idleWakeUps,
                row.threadsPerHost, row.descriptorsPerHost, row.residentKiBPerHost,
                row.recoverySeconds.size(), Median(row.recoverySeconds),
                Highest(row.recoverySeconds));
    if (!row.failure.empty()) {
        std::printf("      the run stopped: %s\n", Printable(row.failure).c_str());
    }
}

std::string JsonRow(const FarmRow& row) {
    std::ostringstream json;
    json << "{\"transport\":\"" << TransportName(row.transport) << "\",\"links\":" << row.links
         << ",\"handover_bytes\":" << row.handoverBytes
         << ",\"cores\":" << std::thread::hardware_concurrency() << ",\"load\":" << row.load
         << ",\"detect_ms_median\":" << Median(row.detectMs)
         << ",\"detect_ms_p99\":" << P99(row.detectMs)
         << ",\"detect_ms_max\":" << Highest(row.detectMs)
         << ",\"detect_fixed_waits_ms\":" << row.fixedWaitsMs
         << ",\"paced_ratio_median\":" << Median(row.pacedRatios)
         << ",\"paced_ratio_min\":" << Lowest(row.pacedRatios)
         << ",\"sending_ratio_median\":" << Median(row.sendingRatios)
         << ",\"echo_ratio_median\":" << Median(row.echoRatios) << ",\"messages\":" << row.messages
         << ",\"lost\":" << row.lost << ",\"corrupted\":" << row.corrupted
         << ",\"cpu_percent_per_link\":" << row.sendCpuPercentPerLink
         << ",\"send_wakeups_per_second\":" << row.sendWakeUpsPerSecond
         << ",\"idle_cpu_percent_per_link\":" << row.idleCpuPercentPerLink
         << ",\"idle_wakeups\":" << row.idleWakeUps
         << ",\"phone_cpu_percent_per_link\":" << row.phoneCpuPercentPerLink
         << ",\"server_cpu_percent_per_link\":" << row.serverCpuPercentPerLink
         << ",\"threads_per_host\":" << row.threadsPerHost
         << ",\"descriptors_per_host\":" << row.descriptorsPerHost
         << ",\"resident_kib_per_host\":" << row.residentKiBPerHost
         << ",\"recovered\":" << row.recoverySeconds.size()
         << ",\"recovery_s_median\":" << Median(row.recoverySeconds)
         << ",\"recovery_s_max\":" << Highest(row.recoverySeconds) << ",\"failure\":\"";
    for (const char c : Printable(row.failure)) {
        json << (c == '"' || c == '\\' ? "\\" : "") << c;
    }
    json << "\"}";
    return json.str();
}

} // namespace farm
