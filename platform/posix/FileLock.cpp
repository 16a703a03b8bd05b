#include "platform/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kLockFileMode = 0600;

// The lock file's name is the program's: a link in its place is refused (ELOOP), and a FIFO or
// a device there is neither waited on nor taken. -1 with the failed call when it cannot be had.
int OpenLockFile(const std::string& path, SystemFailure& failure) {
    int fd;
    do {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                  kLockFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failure = LastSystemFailure("open");
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        failure = SystemFailure{nullptr, EINVAL};
        close(fd);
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
        m_failure = SystemFailure{nullptr, EDEADLK};
        return false;
    }
    const int fd = OpenLockFile(path, m_failure);
    if (fd < 0) {
        return false;
    }
    int locked;
    do {
        locked = flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        m_failure = LastSystemFailure("flock");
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
