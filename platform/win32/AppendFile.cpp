#include "platform/AppendFile.h"

#include "platform/StorePath.h"
#include "platform/win32/WidePath.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

// The file is kept as a C runtime descriptor, the form the shared header holds; every write
// goes to the system handle behind it.
namespace {

// Another process may read the file, or rename it when it rotates its own copy of the trace.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string DirectoryOf(const std::string& path) {
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos || separator == 0 ? std::string()
                                                            : path.substr(0, separator);
}

uint64_t SizeOf(HANDLE file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}

} // namespace

CAppendFile::~CAppendFile() {
    Close();
}

bool CAppendFile::Open(const std::string& path) {
    Close();
    const std::string directory = DirectoryOf(path);
    if (!directory.empty() && !EnsureDirectory(directory)) {
        return false;
    }
    HANDLE file = CreateFileW(WidePath(path).c_str(), FILE_APPEND_DATA, kShareAll, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_APPEND);
    if (fd < 0) {
        CloseHandle(file);
        return false;
    }
    m_fd = fd;
    m_size = SizeOf(file);
    m_path = path;
    return true;
}

void CAppendFile::Close() {
    if (m_fd >= 0) {
        _close(m_fd); // closes the system handle too
        m_fd = -1;
    }
}

bool CAppendFile::Append(const std::string& text) {
    size_t done = 0;
    const auto file = reinterpret_cast<HANDLE>(m_fd >= 0 ? _get_osfhandle(m_fd) : -1);
    while (m_fd >= 0 && done < text.size()) {
        DWORD written = 0;
        if (!WriteFile(file, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                       nullptr) ||
            written == 0) {
            break;
        }
        done += written;
    }
    m_size += done;
    return done == text.size();
}

bool CAppendFile::Rotate(const std::string& suffix) {
    Close();
    const std::string path = m_path;
    const bool renamed = MoveFileExW(WidePath(path).c_str(), WidePath(path + suffix).c_str(),
                                     MOVEFILE_REPLACE_EXISTING) != FALSE;
    return Open(path) && renamed;
}
