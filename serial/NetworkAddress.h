// The address of a network serial port, "HOST:PORT" or "[ADDRESS]:PORT" for an IPv6 address,
// as a COM port mapping names it after its scheme. Both the module, when it opens the port,
// and the host program, when it makes the mapping, read it here, so that they take and refuse
// the same addresses.
#pragma once

#include <string>

struct NetworkAddress {
    std::string host; // without the brackets
    std::string port; // decimal, 1..65535
};

// Splits address; false with the reason ("no port", "port 0 is out of range (1..65535)", "the
// host is empty", "'[' is not closed") when it is no such address.
bool ParseNetworkAddress(const std::string& address, NetworkAddress& parsed, std::string& problem);

// True when target begins with a URL scheme, "NAME://" (NAME a letter, then letters, digits,
// '+', '-' or '.'). A mapping whose scheme the module does not know is refused rather than
// taken as a relative file name.
bool StartsWithScheme(const std::string& target);
