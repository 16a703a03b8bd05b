// Where a COM port name leads on this system: the system names its own ports.
#pragma once

#include <string>

// The device path of a port name "COMn" (n = 1..255, decimal, no leading zero): "\\.\COMn",
// the device namespace, which also reaches ports above COM9. Empty for any other name and for
// null.
std::string ComDevicePath(const char* name);

// The system's names lead to its own devices only: no name leads to a network serial port, so
// a port's line is always the serial device here.
constexpr const char* kNetworkPortScheme = "rfc2217://";
inline std::string ComLinkTarget(const std::string& /*path*/) {
    return std::string();
}
