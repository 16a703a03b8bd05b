#include "platform/DebugOutput.h"

bool WriteToDebugOutput(const std::string& /*text*/) {
    return false;
}
