// The link counters of one COM port as the module shows them outside the port: one log line at
// close, and a small text file of the store that the host program reads while the port is open
// and after it closed. The file, $VEX_HOME/link/comN.counters, holds one "name value" pair a
// line: "port COMn", "state open|closed", "pid N" of the process that has the port, then every
// counter by its name. A file that says open while its process is gone was left by a process
// that ended without closing the port (killed).
#pragma once

#include "serial/LinkCounters.h"

#include <string>

struct LinkCounterReport {
    std::string port;  // "COM5"
    bool open = false; // the port was open when the file was written
    uint32_t pid = 0;  // the process that wrote it; 0 when the file does not say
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
// The counts of such a line, also with the log's own prefix before it ("... VexRSMM: COM5 link
// counters: ..."); the port taken as closed, since the line is written when it closes. False for
// any other line.
bool ParseLinkCountersLogLine(const std::string& line, LinkCounterReport& report);
