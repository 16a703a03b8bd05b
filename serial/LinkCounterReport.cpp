#include "serial/LinkCounterReport.h"

#include "platform/StorePath.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

constexpr const char* kPortKey = "port";
constexpr const char* kStateKey = "state";
constexpr const char* kPidKey = "pid";
constexpr const char* kOpenState = "open";
constexpr const char* kClosedState = "closed";
constexpr const char* kFileSuffix = ".counters";
constexpr unsigned kHighestPort = 255;
constexpr const char* kLogLineMark = " link counters:";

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
    return number == 0 ? std::string()
                       : LinkCounterDirectory() + "/" + PortFileStem(number) + kFileSuffix;
}

std::string FormatLinkCounterReport(const LinkCounterReport& report) {
    std::string text = std::string(kPortKey) + " " + report.port + "\n" + kStateKey + " " +
                       (report.open ? kOpenState : kClosedState) + "\n" + kPidKey + " " +
                       std::to_string(report.pid) + "\n";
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
        if (!(fields >> name >> value)) {
            continue;
        }
        LinkCounter counter{};
        if (name == kPortKey) {
            report.port = value;
            sawPort = true;
        } else if (name == kStateKey) {
            report.open = value == kOpenState;
            sawState = report.open || value == kClosedState;
        } else if (name == kPidKey) {
            report.pid = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (FindCounter(name, counter)) {
            try {
                report.values[static_cast<size_t>(counter)] = std::stoull(value);
            } catch (const std::exception&) {
                return false;
            }
        }
    }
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

// Read as the counter file it matches: "name=value" becomes "name value".
bool ParseLinkCountersLogLine(const std::string& line, LinkCounterReport& report) {
    const size_t mark = line.find(kLogLineMark);
    if (mark == std::string::npos || mark == 0) {
        return false;
    }
    const size_t portStart = line.rfind(' ', mark - 1);
    const std::string port =
        line.substr(portStart == std::string::npos ? 0 : portStart + 1,
                    portStart == std::string::npos ? mark : mark - portStart - 1);
    std::string text =
        std::string(kPortKey) + " " + port + "\n" + kStateKey + " " + kClosedState + "\n";
    std::istringstream pairs(line.substr(mark + std::strlen(kLogLineMark)));
    for (std::string pair; pairs >> pair;) {
        const size_t equals = pair.find('=');
        if (equals == std::string::npos) {
            return false;
        }
        text += pair.substr(0, equals) + " " + pair.substr(equals + 1) + "\n";
    }
    return PortNumber(port) != 0 && ParseLinkCounterReport(text, report);
}
