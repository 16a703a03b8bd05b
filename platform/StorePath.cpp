#include "platform/StorePath.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// An unset variable and an empty one look the same to callers, so both lead to the next fallback.
std::string FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

} // namespace

std::string VexHomeDirectory() {
    std::string home = FromEnvironment("VEX_HOME");
    if (!home.empty()) {
        return home;
    }
    std::string config = FromEnvironment("XDG_CONFIG_HOME");
    if (config.empty()) {
        config = FromEnvironment("HOME") + "/.config";
    }
    return config + "/vex";
}

bool EnsureDirectory(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    // The search starts at index 1 so that a leading slash gives no empty parent: "/a/b" makes
    // "/a" here and "/a/b" after the loop.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    // EEXIST is also what mkdir reports for a plain file of that name, so only stat settles
    // whether a directory is there.
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
