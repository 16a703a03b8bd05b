#include "tools/platform/posix/LockHolder.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The system's list of file locks: "N: FLOCK ADVISORY WRITE PID MAJ:MIN:INODE START END", the
// device numbers in hex; a waiter's line has "->" after the number.
constexpr const char* kLockList = "/proc/locks";

bool NamesFile(const std::string& where, const struct stat& file) {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long inode = 0;
    char colon1 = 0;
    char colon2 = 0;
    std::istringstream in(where);
    in >> std::hex >> major >> colon1 >> minor >> colon2 >> std::dec >> inode;
    return in && colon1 == ':' && colon2 == ':' && major == major(file.st_dev) &&
           minor == minor(file.st_dev) && inode == file.st_ino;
}

} // namespace

int LockHolderPid(const std::string& path) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0) {
        return 0;
    }
    std::ifstream list(kLockList);
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, where;
        int pid = 0;
        fields >> number >> kind;
        if (kind == "->") {
            continue; // a process waiting for the lock, not holding it
        }
        fields >> mode >> access >> pid >> where;
        if (fields && pid > 0 && NamesFile(where, file)) {
            return pid;
        }
    }
    return 0;
}
