#include "platform/ComPortNames.h"

#include "platform/ComPortNumber.h"
#include "platform/StorePath.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kComLinkDirectory = "/dosdevices";
constexpr const char* kComLinkPrefix = "/com";
constexpr const char* kSerialDevicePrefix = "/dev/ttyS";

} // namespace

std::string ComDevicePath(const char* name) {
    unsigned number = 0;
    if (!ParseComNumber(name, number)) {
        return std::string();
    }
    std::string link = ComLinkPath(number);
    struct stat entry {};
    // Only a link that is certainly missing falls back; one that dangles stays the mapping.
    if (lstat(link.c_str(), &entry) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
        return link;
    }
    return FallbackSerialDevicePath(number);
}

std::string ComLinkDirectory() {
    return VexHomeDirectory() + kComLinkDirectory;
}

std::string ComLinkPath(unsigned number) {
    return ComLinkDirectory() + kComLinkPrefix + std::to_string(number);
}

std::string FallbackSerialDevicePath(unsigned number) {
    return kSerialDevicePrefix + std::to_string(number - 1);
}

std::string ComLinkTarget(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}
