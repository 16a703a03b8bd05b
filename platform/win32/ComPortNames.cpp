/*
 * Prefixes names that ParseComNumber accepts with the device namespace; others give an empty
 * string.
 */
#include "platform/ComPortNames.h"

#include "platform/ComPortNumber.h"

namespace {
// Ports above COM9 open only with this prefix.
constexpr const char* kDeviceNamespace = "\\\\.\\";
}

std::string ComDevicePath(const char* name) {
    unsigned number = 0;
    if (!ParseComNumber(name, number)) {
        return std::string();
    }
    return kDeviceNamespace + std::string(name);
}
