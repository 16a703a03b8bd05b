// Where a COM port name leads on this system: the names "COM1" to "COM255" and the devices
// they are mapped to.
#pragma once

#include <string>

// The device path of a port name "COMn" (n = 1..255, decimal, no leading zero): the entry
// $VEX_HOME/dosdevices/comn when it exists, even as a dangling link (the open then fails),
// else /dev/ttyS{n-1}. Empty for any other name and for null.
std::string ComDevicePath(const char* name);
// The store's directory of COM port links, $VEX_HOME/dosdevices.
std::string ComLinkDirectory();
// The link of COM port number in that directory ("comN", decimal).
std::string ComLinkPath(unsigned number);
// The device a COM port number names when it has no link: /dev/ttyS{number-1}.
std::string FallbackSerialDevicePath(unsigned number);
// A link whose target starts with this names a network serial port, "rfc2217://HOST:PORT",
// rather than a device.
constexpr const char* kNetworkPortScheme = "rfc2217://";
bool IsNetworkPortTarget(const std::string& target);
// The text a COM port link points at; empty when path is no link.
std::string ComLinkTarget(const std::string& path);
