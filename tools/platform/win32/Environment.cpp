#include "tools/platform/Environment.h"

#include <cstdlib>
#include <windows.h>

// The runtime's copy of the environment, which the loaded libraries read with getenv, and the
// system's, which child processes get, both change.
bool SetEnvironmentValue(const std::string& name, const std::string& value) {
    const std::string entry = name + "=" + value;
    return _putenv(entry.c_str()) == 0;
}
