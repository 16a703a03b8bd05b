// The system calls of the Windows test host, with neutral types: the host's other files see the
// module's own declarations of HRESULT, GUID and IUnknown, which the system headers also make.
#pragma once

#include <string>

// The value of an environment variable; empty when it is not set.
std::string EnvironmentValue(const char* name);
// Runs a command line (reg.exe and the like) and returns its exit code; -1 when it cannot run.
int RunCommand(const std::string& commandLine);
