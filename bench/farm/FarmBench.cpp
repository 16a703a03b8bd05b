// farmbench: many phones on one machine. N phone simulators and N host processes, one module
// each, side by side, for several N, on pseudo-terminals and through one ser2net process: how
// the module's cost grows with the number of links.
#include "bench/BenchSupport.h"
#include "bench/farm/FarmTable.h"
#include "bench/farm/LinkFarm.h"
#include "tools/platform/StopSignals.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kHelp = R"(farmbench: many phones on one machine, one host process per phone

  farmbench [--quick] [--links N[,N...]] [--transport pty|ser2net|both] [--json]
            [--send-seconds S] [--idle-seconds S] [--pace-handover N]

For each number of links N it starts N phone simulators (vexphone), each paced at 115200 baud
and echoing every message, and N host processes (farmhost), each with one module on its own
port, and measures:
  - detection: Initialize to NotifyDeviceAdded per link, median, p99 and the slowest, against
    the fixed waits of detection;
  - throughput: every link sends 30,000-byte messages to its phone's echo service for a fixed
    time (30 s), each echo checked; per link the ratio of the round trips to the stop-and-wait
    limit at 115200 baud 8N1 both ways (median and lowest), messages lost and corrupted;
  - processor time of the host processes per link, while sending and while idle (10 s) with
    the phones attached, and the hosts' wake-ups while idle; through ser2net also ser2net's;
  - threads, descriptors and resident memory per host (the most of any host);
  - a cable pull on every link at once: the links found again and how long it took.
Transports: "pty", the host's port is the phone's pseudo-terminal; "ser2net", one ser2net
process serves all the pseudo-terminals on loopback TCP ports from a configuration this program
writes, and each host's port is mapped to rfc2217://127.0.0.1:PORT (a preload library shows
ser2net the pseudo-terminals' CTS, which they cannot show themselves).
  --links     the numbers of links (default 1,8,32,64; --quick: 1,8)
  --transport which transports (default both)
  --json      one JSON object per row instead of the tables
  --quick     N = 1 and 8, sending 12 s and idle 3 s
  --pace-handover  the phones hand their paced bytes over N at a time (default 1: each on
              its own), as a receiver's FIFO or a USB adapter's packets would
Prints figures; the exit status is 1 when a message was lost or corrupted, a link was not found
or not found again, or a step failed, 2 for bad usage, 130/143 after a stop signal.
)";

struct Options {
    std::vector<size_t> links;
    std::vector<farm::Transport> transports = {farm::Transport::Pty, farm::Transport::Ser2net};
    bool json = false;
    farm::FarmSettings settings;
};

constexpr size_t kMaxLinks = 255;                // COM port numbers of one machine
constexpr unsigned long kMaxHandoverBytes = 255; // what the phone simulator takes
const std::vector<size_t> kFullLinks = {1, 8, 32, 64};
const std::vector<size_t> kQuickLinks = {1, 8};
constexpr double kQuickSendSeconds = 12;
constexpr double kQuickIdleSeconds = 3;

bool ParseLinks(const std::string& text, std::vector<size_t>& links) {
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || n == 0 || n > kMaxLinks) {
            return false;
        }
        links.push_back(n);
    }
    return !links.empty();
}

bool ParseTransport(const std::string& text, std::vector<farm::Transport>& transports) {
    if (text == "pty") {
        transports = {farm::Transport::Pty};
    } else if (text == "ser2net") {
        transports = {farm::Transport::Ser2net};
    } else if (text != "both") {
        return false;
    }
    return true;
}

bool ParseSeconds(const std::string& text, double& seconds) {
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && seconds >= 0 && seconds <= 3600;
}

bool ParseHandover(const std::string& text, unsigned& bytes) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(text.c_str(), &end, 10);
    bytes = static_cast<unsigned>(n);
    return !text.empty() && *end == '\0' && n >= 1 && n <= kMaxHandoverBytes;
}

bool IsValueFlag(const std::string& flag) {
    return flag == "--links" || flag == "--transport" || flag == "--send-seconds" ||
           flag == "--idle-seconds" || flag == "--pace-handover";
}

bool ParseValue(const std::string& flag, const std::string& value, Options& options) {
    if (flag == "--links") {
        options.links.clear();
        return ParseLinks(value, options.links);
    }
    if (flag == "--transport") {
        return ParseTransport(value, options.transports);
    }
    if (flag == "--send-seconds") {
        return ParseSeconds(value, options.settings.sendSeconds);
    }
    if (flag == "--pace-handover") {
        return ParseHandover(value, options.settings.handoverBytes);
    }
    return flag == "--idle-seconds" && ParseSeconds(value, options.settings.idleSeconds);
}

// -1 to run, else the status to exit with.
int ReadOptions(int argc, char** argv, Options& options) {
    bool quick = false;
    std::vector<std::pair<std::string, std::string>> values;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (flag == "--quick" || flag == "--json") {
            (flag == "--quick" ? quick : options.json) = true;
        } else if (IsValueFlag(flag)) {
            if (i + 1 == argc) {
                std::fprintf(stderr, "farmbench: %s needs a value (see --help)\n", argv[i]);
                return 2;
            }
            values.emplace_back(flag, argv[++i]);
        } else {
            std::fprintf(stderr, "farmbench: unknown option '%s' (see --help)\n", argv[i]);
            return 2;
        }
    }
    options.links = quick ? kQuickLinks : kFullLinks;
    if (quick) {
        options.settings.sendSeconds = kQuickSendSeconds;
        options.settings.idleSeconds = kQuickIdleSeconds;
    }
    for (const auto& [flag, value] : values) {
        if (!ParseValue(flag, value, options)) {
            std::fprintf(stderr, "farmbench: bad %s '%s' (see --help)\n", flag.c_str(),
                         value.c_str());
            return 2;
        }
    }
    return -1;
}

// Runs every number of links on one transport; false when a row did not hold.
bool RunTransport(farm::Transport transport, const Options& options, const CWakePipe& stop) {
    if (!options.json) {
        farm::PrintTableHeader(transport, options.settings);
    }
    bool held = true;
    for (const size_t links : options.links) {
        farm::FarmRow row;
        farm::RunFarm(transport, links, options.settings, stop, row);
        if (options.json) {
            std::printf("%s\n", farm::JsonRow(row).c_str());
        } else {
            farm::PrintTableRow(row);
        }
        std::fflush(stdout);
        held = farm::RowHolds(row) && held;
        if (LastStopSignal() != 0) {
            return false;
        }
    }
    return held;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = ReadOptions(argc, argv, options); status >= 0) {
        return status;
    }
    bench::UseOwnDirectory();
    CWakePipe stop;
    if (!stop.IsValid() || !NotifyOnStopSignals(stop)) {
        std::fputs("farmbench: cannot take the stop signals\n", stderr);
        return 1;
    }
    bool held = true;
    for (const farm::Transport transport : options.transports) {
        held = RunTransport(transport, options, stop) && held;
        if (LastStopSignal() != 0) {
            return 128 + LastStopSignal();
        }
    }
    return held ? 0 : 1;
}
