// Where a COM port name leads on this system: the names "COM1" to "COM255" and the devices
// they are mapped to. On POSIX systems a port number leads through a link in the store to a
// device or a network serial port; Windows names its own ports, and there are no links.
#pragma once

#include <cstring>
#include <string>

// The device path of a port name "COMn" (n = 1..255, decimal, no leading zero), empty for any
// other name and for null. POSIX: the entry $VEX_HOME/dosdevices/comn when it exists, even as a
// dangling link (the open then fails), else /dev/ttyS{n-1}. Windows: "\\.\COMn", the device
// namespace, which also reaches ports above COM9.
std::string ComDevicePath(const char* name);
// The store's directory of COM port links, $VEX_HOME/dosdevices; empty on Windows.
std::string ComLinkDirectory();
// The link of COM port number in that directory ("comN", decimal); empty on Windows.
std::string ComLinkPath(unsigned number);
// The device a COM port number names when it has no link: /dev/ttyS{number-1}, and on Windows
// the port's own device.
std::string FallbackSerialDevicePath(unsigned number);
// A link whose target starts with this names a network serial port, "rfc2217://HOST:PORT",
// rather than a device.
constexpr const char* kNetworkPortScheme = "rfc2217://";
inline bool IsNetworkPortTarget(const std::string& target) {
    return target.compare(0, std::strlen(kNetworkPortScheme), kNetworkPortScheme) == 0;
}
// The text a COM port link points at; empty when path is no link, and always on Windows.
std::string ComLinkTarget(const std::string& path);
