// COM port numbers and where they lead: the store's links $VEX_HOME/dosdevices/comN, the
// /dev/ttyS fallback, and whether a port can be opened now.
#pragma once

#include <string>
#include <vector>

constexpr unsigned kMinComPort = 1;
constexpr unsigned kMaxComPort = 255;

struct ComMapping {
    unsigned number = 0;
    std::string link;   // the entry in the store
    std::string target; // where it points; the entry itself when it is no link
    bool dangling = false;
};

// The store's mappings (its links comN), by number.
std::vector<ComMapping> ListComMappings();
// Entries named comN that are no links (a regular file, a directory): no mapping, but the
// module tries to open them as the port.
std::vector<ComMapping> ListStrayComEntries();
// Makes COM number lead to target (made absolute); a failure ends the command (kExitPort).
void MapComPort(unsigned number, const std::string& target);
// Why target is no likely serial device ("is not a character device", "is not a tty"), or
// empty when it is one or does not exist.
std::string SerialTargetProblem(const std::string& target);
// Removes the mapping of COM number; no such mapping ends the command (kExitPort).
void UnmapComPort(unsigned number);

// The device path COM number opens: its link in the store, else /dev/ttyS{number-1}.
std::string DevicePathOf(unsigned number);

// "COM3 -> /dev/pts/4" for a mapping, "COM3 (/dev/ttyS2)" for the fallback.
std::string DescribePort(unsigned number);

// True when the device COM number opens is there now (the port is not opened to tell).
bool HasDevice(unsigned number);

// True when COM number is mapped and its target does not exist (yet).
bool IsMappedDeviceMissing(unsigned number);

// Makes sure COM number can be opened now, with an exclusive open of its own that it lets go
// at once, and returns its device path. A missing or dangling mapping, a missing device and a
// port someone else holds end the command (kExitPort) with "no such port" or "port busy".
std::string CheckPortAvailable(unsigned number);
