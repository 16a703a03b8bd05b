#include "serial/NetworkAddress.h"

#include <cctype>
#include <cstdlib>

namespace {

constexpr unsigned long kLastPort = 65535;
constexpr size_t kMostPortDigits = 5;
constexpr const char* kRange = " (1..65535)";

bool CheckPort(const std::string& port, std::string& problem) {
    if (port.empty()) {
        problem = "no port after the ':'";
    } else if (port.find_first_not_of("0123456789") != std::string::npos) {
        problem = "port '" + port + "' is no number";
    } else if (port.size() > kMostPortDigits || std::strtoul(port.c_str(), nullptr, 10) == 0 ||
               std::strtoul(port.c_str(), nullptr, 10) > kLastPort) {
        problem = "port " + port + " is out of range" + kRange;
    }
    return problem.empty();
}

// "[ADDRESS]:PORT".
bool SplitBracketed(const std::string& address, NetworkAddress& parsed, std::string& problem) {
    const size_t close = address.find(']');
    if (close == std::string::npos) {
        problem = "'[' is not closed";
        return false;
    }
    if (close + 1 >= address.size() || address[close + 1] != ':') {
        problem = "no port: give [ADDRESS]:PORT";
        return false;
    }
    parsed.host = address.substr(1, close - 1);
    parsed.port = address.substr(close + 2);
    return true;
}

bool SplitPlain(const std::string& address, NetworkAddress& parsed, std::string& problem) {
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        problem = "no port: give HOST:PORT";
        return false;
    }
    parsed.host = address.substr(0, colon);
    parsed.port = address.substr(colon + 1);
    if (parsed.host.find(':') != std::string::npos) {
        problem = "an IPv6 address needs brackets: [ADDRESS]:PORT";
        return false;
    }
    return true;
}

} // namespace

bool ParseNetworkAddress(const std::string& address, NetworkAddress& parsed, std::string& problem) {
    problem.clear();
    const bool split = !address.empty() && address.front() == '['
                           ? SplitBracketed(address, parsed, problem)
                           : SplitPlain(address, parsed, problem);
    if (!split) {
        return false;
    }
    if (parsed.host.empty()) {
        problem = "the host is empty";
        return false;
    }
    return CheckPort(parsed.port, problem);
}

bool StartsWithScheme(const std::string& target) {
    const size_t end = target.find("://");
    if (end == std::string::npos || end == 0 ||
        !std::isalpha(static_cast<unsigned char>(target[0]))) {
        return false;
    }
    for (size_t i = 1; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(target[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}
