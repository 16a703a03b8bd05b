// The link counters of one COM port as the module shows them outside the port: one log line at
// close, and a small text file of the store that the host program reads while the port is open
// and after it closed. The file, $VEX_HOME/link/portN.counters, holds one "name value" pair a
// line: "port COMn", "state open|closed", then every counter by its name.
#pragma once

#include "serial/LinkCounters.h"

#include <string>

struct LinkCounterReport {
    std::string port;  // "COM5"
    bool open = false; // the port was open when the file was written
    LinkCounterValues values{};
};

// The store's directory of counter files, $VEX_HOME/link.
std::string LinkCounterDirectory();
// The counter file of port name "COMn"; empty for any other name.
std::string LinkCounterFilePath(const std::string& portName);

std::string FormatLinkCounterReport(const LinkCounterReport& report);
// False when the text is not a counter file; counters it does not name stay 0, names it does
// not know are skipped (a newer module may count more).
bool ParseLinkCounterReport(const std::string& text, LinkCounterReport& report);

// The counters on one line for the log: "COM5 link counters: frames-sent=3 bytes-sent=57 ...".
std::string LinkCountersLogLine(const std::string& portName, const LinkCounterValues& values);
