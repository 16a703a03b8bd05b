#include "platform/ComPortNames.h"

#include "platform/ComPortNumber.h"

namespace {
constexpr const char* kDeviceNamespace = "\\\\.\\COM";
}

std::string ComDevicePath(const char* name) {
    unsigned number = 0;
    if (!ParseComNumber(name, number)) {
        return std::string();
    }
    return FallbackSerialDevicePath(number);
}

std::string ComLinkDirectory() {
    return std::string();
}

std::string ComLinkPath(unsigned /*number*/) {
    return std::string();
}

std::string FallbackSerialDevicePath(unsigned number) {
    return kDeviceNamespace + std::to_string(number);
}

// The system's names lead to its own devices only: no name leads to a network serial port, so
// a port's line is always the serial device here.
std::string ComLinkTarget(const std::string& /*path*/) {
    return std::string();
}
