// The process's environment, for a program that points itself (and the libraries it loads)
// at a store of its choice.
#pragma once

#include "platform/ProcessInfo.h" // CurrentProcessId, for names that must not clash

#include <cstdint>
#include <string>
#include <vector>

// Sets NAME=value for this process and the children it starts later; false on failure.
bool SetEnvironmentValue(const std::string& name, const std::string& value);

// The program's arguments after its name, as UTF-8. On Windows they are taken from the system's
// wide command line: the narrow argv holds only what the ANSI code page can.
std::vector<std::string> ProgramArguments(int argc, char** argv);
