// The surroundings of the Windows tests under wine, which scripts/wine-test.sh gives them: the COM
// port that the prefix maps to the pseudo-terminal of the Linux vexphone, the controls of the CTS
// preload library, and the module's and the phone's files. The host itself is the one of the
// Linux tests, support/ModuleHost.h, loading VexRSMM.dll with LoadLibrary.
#pragma once

#include "support/LinkMessages.h"
#include "support/ModuleHost.h"
#include "support/WaitUntil.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The test's surroundings, given by the script that starts it under wine.
struct WineSetting {
    // The COM port that the prefix maps to the phone's pseudo-terminal.
    static uint32_t PhonePort();
    // Plays CTS for the preload library of the test fixtures (see ctsplay/).
    static bool SetCts(bool on);
    // Has the same library refuse opens of the port as one that another program holds.
    static bool SetPortBusy(bool busy);
    // The module's log file in the user's application-data folder.
    static std::string LogPath();
    // The module's link counter file of the phone's port, in the same folder.
    static std::string CounterPath();
    // Gives the phone simulator a command line ("hangup", "replug") through its input pipe.
    static bool PhoneCommand(const std::string& command);
    // The phone simulator's report, one JSON object a line.
    static std::string PhoneReportPath();
};

// Lines of a text file (the module's log, the phone's report); none when it cannot be read.
std::vector<std::string> FileLines(const std::string& path);
std::vector<std::string> LogLines();
// Whether a line of the module's log contains the text.
bool LogContains(const std::string& text);
// How often a wait reads the module's files or the phone's report again (they have no
// notification): seldom enough to leave wine's threads the processor.
constexpr std::chrono::milliseconds kFileLookStep{50};

// The value of a field of one report line as its text: a string without its quotes, a number
// as written; empty when the line lacks it. The report's strings hold no escaped quotes.
std::string ReportField(const std::string& line, const std::string& key);
