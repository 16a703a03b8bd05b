#include "tools/platform/DeviceErrors.h"

#include "platform/ComPortNames.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

// The lock that keeps a second opener out fails with EWOULDBLOCK.
bool IsBusyDeviceError(int error) {
    return error == EBUSY || error == EWOULDBLOCK;
}

// EIO: the device node is there, but no device answers behind it.
bool IsMissingDeviceError(int error) {
    return error == ENOENT || error == ENXIO || error == ENODEV || error == EIO;
}

// A mapping that dangles names no device.
bool DeviceNameExists(const char* name) {
    const std::string path = ComDevicePath(name);
    struct stat entry {};
    return !path.empty() && stat(path.c_str(), &entry) == 0;
}
