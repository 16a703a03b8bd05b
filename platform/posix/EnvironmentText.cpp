#include "platform/EnvironmentText.h"

#include <cstdlib>

std::string EnvironmentText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}
