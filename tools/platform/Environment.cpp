#include "tools/platform/Environment.h"

#include <cstdlib>

bool SetEnvironmentValue(const std::string& name, const std::string& value) {
    return setenv(name.c_str(), value.c_str(), 1) == 0;
}
