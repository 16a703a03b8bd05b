#include "platform/FileLock.h"

#include "platform/win32/DiskFile.h"
#include "platform/win32/WidePath.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

// The lock is the system's byte-range lock on the whole file; the handle is kept as a C runtime
// descriptor, the form the lock's record holds.
CFileLock::~CFileLock() {
    Release();
}

bool CFileLock::Acquire(const std::string& path) {
    if (IsHeld()) {
        m_failure = SystemFailure{nullptr, ERROR_LOCK_VIOLATION};
        return false;
    }
    HANDLE file =
        CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        m_failure = LastSystemFailure("CreateFileW");
        return false;
    }
    // The lock file's name is the program's: a link in its place, or a device, is refused.
    if (IsReparsePoint(file) || NotDiskFileError(file) != 0) {
        CloseHandle(file);
        m_failure = SystemFailure{nullptr, ERROR_CANT_ACCESS_FILE};
        return false;
    }
    OVERLAPPED whole{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        m_failure = LastSystemFailure("LockFileEx");
        CloseHandle(file);
        return false;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR);
    if (fd < 0) {
        m_failure = SystemFailure{"_open_osfhandle", ERROR_TOO_MANY_OPEN_FILES};
        CloseHandle(file);
        return false;
    }
    m_fd = fd;
    return true;
}

void CFileLock::Release() {
    if (m_fd >= 0) {
        _close(m_fd); // closing the handle drops the lock
        m_fd = -1;
    }
}
