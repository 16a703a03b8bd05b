/*
 * Turns a port's counter values into the text of its counter file and back, and into one log line.
 * Formatting and parsing share the key constants and take the counter names from LinkCounterName,
 * so a renamed counter is no longer recognised in files written before. File paths are built only
 * from port names that PortNumber accepts.
 */
#include "serial/LinkCounterReport.h"

#include "platform/StorePath.h"

#include <sstream>

namespace {

constexpr const char* kPortKey = "port";
constexpr const char* kStateKey = "state";
constexpr const char* kOpenState = "open";
constexpr const char* kClosedState = "closed";
// Not "comN": on Windows a file whose name starts with a device name, whatever its extension
// and folder, is that device, and the counters would be written onto the serial line.
constexpr const char* kFilePrefix = "/port";
constexpr const char* kFileSuffix = ".counters";
constexpr unsigned kHighestPort = 255;

// The number n of "COMn" (1..255, decimal, no leading zero); 0 for any other name.
unsigned PortNumber(const std::string& name) {
    // At most three digits can follow "COM", so the sum below stays under 1000 and cannot
    // overflow.
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "COM") != 0 || name[3] == '0') {
        return 0;
    }
    unsigned number = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return 0;
        }
        number = number * 10 + static_cast<unsigned>(name[i] - '0');
    }
    // Three digits still allow 256 to 999: "COM255" gives 255, "COM256" gives 0.
    return number <= kHighestPort ? number : 0;
}

// Leaves counter untouched when no name matches.
bool FindCounter(const std::string& name, LinkCounter& counter) {
    for (size_t i = 0; i < kLinkCounterCount; ++i) {
        if (name == LinkCounterName(static_cast<LinkCounter>(i))) {
            counter = static_cast<LinkCounter>(i);
            return true;
        }
    }
    return false;
}

} // namespace

std::string LinkCounterDirectory() {
    return VexHomeDirectory() + "/link";
}

std::string LinkCounterFilePath(const std::string& portName) {
    const unsigned number = PortNumber(portName);
    return number == 0
               ? std::string()
               : LinkCounterDirectory() + kFilePrefix + std::to_string(number) + kFileSuffix;
}

std::string FormatLinkCounterReport(const LinkCounterReport& report) {
    std::string text = std::string(kPortKey) + " " + report.port + "\n" + kStateKey + " " +
                       (report.open ? kOpenState : kClosedState) + "\n";
    for (size_t i = 0; i < kLinkCounterCount; ++i) {
        text += std::string(LinkCounterName(static_cast<LinkCounter>(i))) + " " +
                std::to_string(report.values[i]) + "\n";
    }
    return text;
}

bool ParseLinkCounterReport(const std::string& text, LinkCounterReport& report) {
    report = LinkCounterReport{};
    std::istringstream lines(text);
    std::string line;
    bool sawPort = false;
    bool sawState = false;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string value;
        // Blank lines and names without a value are skipped; fields after the second are ignored.
        if (!(fields >> name >> value)) {
            continue;
        }
        LinkCounter counter{};
        if (name == kPortKey) {
            report.port = value;
            sawPort = true;
        } else if (name == kStateKey) {
            // A state other than the two known words leaves sawState false, so the text is refused
            // unless a later state line is valid.
            report.open = value == kOpenState;
            sawState = report.open || value == kClosedState;
        } else if (FindCounter(name, counter)) {
            // stoull throws when the value does not start with a number or exceeds 64 bits. The
            // whole parse then fails, with report holding what was read up to there.
            try {
                report.values[static_cast<size_t>(counter)] = std::stoull(value);
            } catch (const std::exception&) {
                return false;
            }
        }
    }
    // Counters alone do not make a counter file: both the port and a valid state must have been
    // seen, in whatever order.
    return sawPort && sawState;
}

std::string LinkCountersLogLine(const std::string& portName, const LinkCounterValues& values) {
    std::string line = portName + " link counters:";
    for (size_t i = 0; i < kLinkCounterCount; ++i) {
        line += std::string(" ") + LinkCounterName(static_cast<LinkCounter>(i)) + "=" +
                std::to_string(values[i]);
    }
    return line;
}
