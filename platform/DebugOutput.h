// The system's debugger output, where it has one.
#pragma once

#include <string>

// Writes text to the debugger output; false where the system has none (POSIX).
bool WriteToDebugOutput(const std::string& text);
