// The process's environment, for a program that points itself (and the libraries it loads)
// at a store of its choice.
#pragma once

#include "platform/ProcessInfo.h" // CurrentProcessId, for names that must not clash

#include <cstdint>
#include <string>

// Sets NAME=value for this process and the children it starts later; false on failure.
bool SetEnvironmentValue(const std::string& name, const std::string& value);
