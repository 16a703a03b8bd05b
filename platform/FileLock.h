// An exclusive advisory lock on a lock file, shared by threads and processes alike: each holder
// opens the file itself, so two threads of one process exclude each other as two processes do.
// The system drops the lock when its holder dies.
#pragma once

#include "platform/SystemFailure.h"

#include <string>

class CFileLock {
public:
    CFileLock() = default;
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;
    ~CFileLock();

    // Creates the lock file (mode 0600) when missing and waits until the lock is held; false when
    // the file cannot be opened or locked, or is not a regular file, or is a symbolic link (the
    // lock file's name is the program's, so a link in its place is never followed). Acquiring a
    // held lock again is refused.
    bool Acquire(const std::string& path);
    // The call that made the last Acquire fail.
    SystemFailure Failure() const { return m_failure; }
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    SystemFailure m_failure;
};
