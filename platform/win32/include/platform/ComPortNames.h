// Where a COM port name leads on this system: the system names its own ports.
#pragma once

#include <string>

// The device path of a port name "COMn" (n = 1..255, decimal, no leading zero): "\\.\COMn",
// the device namespace, which also reaches ports above COM9. Empty for any other name and for
// null.
std::string ComDevicePath(const char* name);
