#include "platform/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kLockFileMode = 0600;

// The lock file's name is the program's: a link in its place is refused (ELOOP), and a FIFO or
// a device there is neither waited on nor taken.
int OpenLockFile(const std::string& path) {
    int fd;
    do {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                  kLockFileMode);
    } while (fd < 0 && errno == EINTR);
    struct stat info {};
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace

CFileLock::~CFileLock() {
    Release();
}

bool CFileLock::Acquire(const std::string& path) {
    if (IsHeld()) {
        return false;
    }
    const int fd = OpenLockFile(path);
    if (fd < 0) {
        return false;
    }
    int locked;
    do {
        locked = flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void CFileLock::Release() {
    if (m_fd >= 0) {
        close(m_fd); // closing the only descriptor of this open file drops the lock
        m_fd = -1;
    }
}
