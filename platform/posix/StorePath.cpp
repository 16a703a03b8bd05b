#include "platform/StorePath.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// The user's home: $HOME, else the password database's entry.
std::string HomeDirectory() {
    std::string home = FromEnvironment("HOME");
    if (home.empty()) {
        const passwd* entry = getpwuid(getuid());
        if (entry != nullptr && entry->pw_dir != nullptr) {
            home = entry->pw_dir;
        }
    }
    return home;
}

} // namespace

std::string VexHomeDirectory() {
    std::string home = FromEnvironment("VEX_HOME");
    if (!home.empty()) {
        return home;
    }
    // A relative XDG_CONFIG_HOME is not valid and is ignored, as for every other program.
    std::string config = FromEnvironment("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') {
        config = HomeDirectory() + "/.config";
    }
    return config + "/vex";
}

const char* const kMakeDirectoryCall = "mkdir";

bool EnsureDirectory(const std::string& path) {
    if (path.empty()) {
        return false;
    }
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
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string PortFileStem(unsigned number) {
    return "com" + std::to_string(number);
}

bool IsWritableByOthers(const std::string& directory) {
    struct stat info {};
    return stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || info.st_uid != geteuid());
}
