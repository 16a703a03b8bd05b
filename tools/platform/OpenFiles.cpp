/*
 * Tells whether this process holds a given file open by comparing the file's identity with that of
 * the descriptors listed under /proc/self/fd.
 */
#include "tools/platform/OpenFiles.h"

#include <dirent.h>
#include <sys/stat.h>

namespace {

constexpr const char* kOwnDescriptors = "/proc/self/fd";

// Device and inode together identify a file, so another path or a hard link to it matches too.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool ProcessHasFileOpen(const std::string& path) {
    struct stat wanted {};
    if (stat(path.c_str(), &wanted) != 0) {
        return false;
    }
    DIR* directory = opendir(kOwnDescriptors);
    if (directory == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = readdir(directory)) {
        struct stat held {};
        const std::string fdPath = std::string(kOwnDescriptors) + "/" + entry->d_name;
        if (entry->d_name[0] != '.' && stat(fdPath.c_str(), &held) == 0 && SameFile(held, wanted)) {
            found = true;
            break;
        }
    }
    closedir(directory);
    return found;
}
