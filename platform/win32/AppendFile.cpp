#include "platform/AppendFile.h"

#include "platform/StorePath.h"
#include "platform/win32/DiskFile.h"
#include "platform/win32/WidePath.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

// The file is kept as a C runtime descriptor, the form the shared header holds; every write
// goes to the system handle behind it. The turn is the system's lock on one byte far beyond
// any end the file reaches, so that it keeps writers apart without stopping a reader.
namespace {

// Another process may read the file, or rename it when it rotates its own copy of the trace.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kTurnByteOffsetHigh = 0x7FFFFFFF;
// Appends only; the system locks a range only for a handle that may read or write data.
constexpr DWORD kAppendAccess = FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES;
constexpr uint32_t kTurnPollMs = 1;

std::string DirectoryOf(const std::string& path) {
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos || separator == 0 ? std::string()
                                                            : path.substr(0, separator);
}

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(fd >= 0 ? _get_osfhandle(fd) : -1);
}

HANDLE OpenAt(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
    return CreateFileW(WidePath(path).c_str(), access, kShareAll, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

uint64_t SizeOf(HANDLE file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}

bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

} // namespace

CAppendFile::~CAppendFile() {
    Close();
}

bool CAppendFile::Open(const std::string& path) {
    Close();
    m_path = path;
    m_refusal = nullptr;
    const std::string directory = DirectoryOf(path);
    if (!directory.empty() && !EnsureDirectory(directory)) {
        return Fail(LastSystemFailure(kMakeDirectoryCall));
    }
    if (m_naming == Naming::User) {
        return OpenExisting(OPEN_ALWAYS);
    }
    // Open the file that is there, else make a new one; a writer that makes it between the two
    // steps is taken up by the next round.
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        if (OpenExisting(OPEN_EXISTING) || GetLastError() != ERROR_FILE_NOT_FOUND) {
            return IsOpen();
        }
        if (OpenNew(CREATE_NEW) || GetLastError() != ERROR_FILE_EXISTS) {
            return IsOpen();
        }
    }
    return false;
}

// flags is the disposition of the open here.
bool CAppendFile::OpenExisting(int flags) {
    const DWORD linkRule = m_naming == Naming::Program ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
    HANDLE file = OpenAt(m_path, kAppendAccess, static_cast<DWORD>(flags), linkRule);
    if (file == INVALID_HANDLE_VALUE) {
        return Fail(LastSystemFailure("CreateFileW"));
    }
    if (m_naming == Naming::Program && IsReparsePoint(file)) {
        CloseHandle(file);
        return Fail(SystemFailure{nullptr, ERROR_CANT_ACCESS_FILE}, kLinkRefused);
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_APPEND);
    if (fd < 0) {
        CloseHandle(file);
        return Fail(SystemFailure{"_open_osfhandle", ERROR_TOO_MANY_OPEN_FILES});
    }
    return Adopt(fd);
}

bool CAppendFile::OpenNew(int flags) {
    return OpenExisting(flags);
}

bool CAppendFile::Adopt(int fd) {
    const HANDLE file = HandleOf(fd);
    const DWORD notDiskFile = NotDiskFileError(file);
    if (notDiskFile != 0) {
        _close(fd);
        return Fail(SystemFailure{nullptr, static_cast<int>(notDiskFile)}, kNotRegularFile);
    }
    m_fd = fd;
    m_size = SizeOf(file);
    return true;
}

bool CAppendFile::Fail(const SystemFailure& failure, const char* refusal) {
    m_failure = failure;
    m_refusal = refusal;
    SetLastError(static_cast<DWORD>(failure.code));
    return false;
}

void CAppendFile::Close() {
    if (m_fd >= 0) {
        _close(m_fd); // closes the system handle too, and its lock goes with it
        m_fd = -1;
    }
}

bool CAppendFile::StillAtPath() const {
    const DWORD linkRule = m_naming == Naming::Program ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
    HANDLE named = OpenAt(m_path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, linkRule);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool same = SameFile(named, HandleOf(m_fd));
    CloseHandle(named);
    return same;
}

CAppendFile::Turn CAppendFile::TakeTurn(uint32_t waitMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (!IsOpen() && !Open(m_path)) {
            return Turn::Failed;
        }
        OVERLAPPED turnByte{};
        turnByte.OffsetHigh = kTurnByteOffsetHigh;
        if (LockFileEx(HandleOf(m_fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &turnByte)) {
            if (StillAtPath()) {
                m_size = SizeOf(HandleOf(m_fd));
                return Turn::Taken;
            }
            Close();
        } else if (GetLastError() != ERROR_LOCK_VIOLATION) {
            Fail(LastSystemFailure("LockFileEx"));
            return Turn::Failed;
        }
        if (GetTickCount() - start >= waitMs) {
            return Turn::Busy;
        }
        Sleep(kTurnPollMs);
    }
}

size_t CAppendFile::Append(const std::string& text) {
    size_t done = 0;
    const HANDLE file = HandleOf(m_fd);
    while (m_fd >= 0 && done < text.size()) {
        DWORD written = 0;
        if (!WriteFile(file, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                       nullptr) ||
            written == 0) {
            Fail(LastSystemFailure("WriteFile"));
            break;
        }
        done += written;
    }
    m_size += done;
    return done;
}

CAppendFile::Turn CAppendFile::Rotate(const std::string& suffix, uint32_t waitMs) {
    const std::wstring rotated = WidePath(m_path + suffix);
    if (IsLinkPath(rotated.c_str())) {
        Fail(SystemFailure{nullptr, ERROR_CANT_ACCESS_FILE}, kLinkRefused);
        return Turn::Failed;
    }
    if (!MoveFileExW(WidePath(m_path).c_str(), rotated.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        Fail(LastSystemFailure("MoveFileExW"));
        return Turn::Failed;
    }
    Close();
    return TakeTurn(waitMs);
}
