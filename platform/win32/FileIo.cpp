#include "platform/FileIo.h"

#include "platform/win32/DiskFile.h"
#include "platform/win32/WidePath.h"

#include <windows.h>

namespace {

constexpr const char* kTemporarySuffix = ".tmp";
// Readers and writers of the store share its files; a replacement renames over them.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Closes the handle on every way out.
class CFileHandle {
public:
    explicit CFileHandle(HANDLE handle) : m_handle(handle) {}
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;
    ~CFileHandle() {
        if (IsOpen()) {
            CloseHandle(m_handle);
        }
    }
    HANDLE Get() const { return m_handle; }
    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

HANDLE OpenFile(const std::string& path, DWORD access, DWORD disposition) {
    return CreateFileW(WidePath(path).c_str(), access, kShareAll, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Opens what is at path for reading, a directory included, so that it can be told apart from
// a file and refused with its own code rather than a denied access.
HANDLE OpenForReading(const std::string& path) {
    return CreateFileW(WidePath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

void SetFailure(SystemFailure* failure, const SystemFailure& failed) {
    if (failure != nullptr) {
        *failure = failed;
    }
}

// The refusal of a handle that is no file on disk.
SystemFailure NotDiskFileFailure(DWORD error) {
    return SystemFailure{nullptr, static_cast<int>(error)};
}

bool StampOf(HANDLE file, FileStamp& stamp) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        return false;
    }
    stamp.device = info.dwVolumeSerialNumber;
    stamp.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const uint64_t written = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                             info.ftLastWriteTime.dwLowDateTime;
    stamp.modifiedNs = static_cast<int64_t>(written * 100); // the system counts 100 ns steps
    return true;
}

bool IsMissingError(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Writes all of data; a short write (disk full) is a failure, not a partial success.
bool WriteAll(HANDLE file, const char* data, size_t length) {
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(file, data, static_cast<DWORD>(length), &written, nullptr) || written == 0) {
            return false;
        }
        data += written;
        length -= written;
    }
    return true;
}

// One WriteFile call: a retry after a partial write could put another writer's entry in
// between, so a short write is reported rather than continued.
bool WriteOnce(HANDLE file, const std::string& text) {
    DWORD written = 0;
    return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

// Writes content to a new file at temporary and flushes it to disk; the call that failed, or
// none. A name the system takes for a device opens that device: nothing is written to it.
SystemFailure WriteNewFile(const std::wstring& temporary, const std::string& content) {
    CFileHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.IsOpen()) {
        return LastSystemFailure("CreateFileW");
    }
    if (const DWORD notDiskFile = NotDiskFileError(file.Get()); notDiskFile != 0) {
        return NotDiskFileFailure(notDiskFile);
    }
    if (!WriteAll(file.Get(), content.data(), content.size())) {
        return LastSystemFailure("WriteFile");
    }
    if (!FlushFileBuffers(file.Get())) {
        return LastSystemFailure("FlushFileBuffers");
    }
    return SystemFailure();
}

} // namespace

bool StatFile(const std::string& path, FileStamp& stamp) {
    CFileHandle file(OpenFile(path, 0, OPEN_EXISTING));
    return file.IsOpen() && StampOf(file.Get(), stamp);
}

FileReadResult ReadFileBounded(const std::string& path, size_t maxBytes, std::string& content,
                               FileStamp& stamp, SystemFailure* failure) {
    content.clear();
    CFileHandle file(OpenForReading(path));
    if (!file.IsOpen()) {
        const SystemFailure opened = LastSystemFailure("CreateFileW");
        SetFailure(failure, opened);
        return IsMissingError(static_cast<DWORD>(opened.code)) ? FileReadResult::Missing
                                                               : FileReadResult::Failed;
    }
    const DWORD notDiskFile = NotDiskFileError(file.Get());
    if (notDiskFile != 0) {
        SetFailure(failure, NotDiskFileFailure(notDiskFile));
        return FileReadResult::Failed;
    }
    if (!StampOf(file.Get(), stamp)) {
        SetFailure(failure, LastSystemFailure("GetFileInformationByHandle"));
        return FileReadResult::Failed;
    }
    // One byte past the limit tells a file of exactly maxBytes from a larger one.
    const size_t limit = maxBytes + 1;
    content.resize(stamp.size + 1 < limit ? static_cast<size_t>(stamp.size + 1) : limit);
    size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            if (filled == limit) {
                break;
            }
            // The file grew while being read.
            content.resize(content.size() < limit / 2 ? content.size() * 2 : limit);
        }
        DWORD got = 0;
        if (!ReadFile(file.Get(), &content[filled], static_cast<DWORD>(content.size() - filled),
                      &got, nullptr)) {
            SetFailure(failure, LastSystemFailure("ReadFile"));
            content.clear();
            return FileReadResult::Failed;
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    const bool truncated = filled > maxBytes;
    content.resize(truncated ? maxBytes : filled);
    return truncated ? FileReadResult::Truncated : FileReadResult::Whole;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& content,
                           SystemFailure* failure) {
    const std::string temporary = path + kTemporarySuffix;
    const std::wstring wideTemporary = WidePath(temporary);
    // Both names are the program's: a link at either is someone's attempt to aim the write
    // elsewhere. A leftover of a killed writer is removed, and the temporary made exclusively.
    if (IsLinkPath(WidePath(path).c_str()) || IsLinkPath(wideTemporary.c_str())) {
        SetFailure(failure, SystemFailure{nullptr, ERROR_CANT_ACCESS_FILE});
        return false;
    }
    DeleteFileW(wideTemporary.c_str());
    if (const SystemFailure written = WriteNewFile(wideTemporary, content); written.Failed()) {
        SetFailure(failure, written);
        DeleteFileW(wideTemporary.c_str());
        return false;
    }
    if (!MoveFileExW(wideTemporary.c_str(), WidePath(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        SetFailure(failure, LastSystemFailure("MoveFileExW"));
        DeleteFileW(wideTemporary.c_str());
        return false;
    }
    return true;
}

bool AppendInOneWrite(const std::string& path, const std::string& text) {
    CFileHandle file(CreateFileW(WidePath(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                 kShareAll, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return file.IsOpen() && !IsReparsePoint(file.Get()) && NotDiskFileError(file.Get()) == 0 &&
           WriteOnce(file.Get(), text);
}

bool WriteToStandardError(const std::string& text) {
    HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
    return standardError != nullptr && standardError != INVALID_HANDLE_VALUE &&
           WriteOnce(standardError, text);
}
