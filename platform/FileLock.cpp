/*
 * Holds an flock for as long as m_fd stays open. Acquire stores the descriptor only once the lock
 * is held, so IsHeld never reports a lock still being waited for.
 */
#include "platform/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
constexpr mode_t kLockFileMode = 0600;
}

CFileLock::~CFileLock() {
    Release();
}

bool CFileLock::Acquire(const std::string& path) {
    // A second open of the same file would wait for this object's own lock forever.
    if (IsHeld()) {
        return false;
    }
    int fd;
    do {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, kLockFileMode);
    } while (fd < 0 && errno == EINTR);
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
