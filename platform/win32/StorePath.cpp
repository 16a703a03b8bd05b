#include "platform/StorePath.h"

#include "platform/win32/WidePath.h"

#include <windows.h>

namespace {

constexpr const wchar_t* kApplicationData = L"APPDATA";
constexpr const char* kStoreFolder = "\\Vex";

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeDirectory(const std::string& path) {
    const std::wstring wide = WidePath(path);
    return CreateDirectoryW(wide.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

} // namespace

// The user's application-data folder, as the system names it: %APPDATA%\Vex.
std::string VexHomeDirectory() {
    wchar_t folder[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(kApplicationData, folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return std::string();
    }
    return Utf8Path(folder, length) + kStoreFolder;
}

const char* const kMakeDirectoryCall = "CreateDirectoryW";

// Each parent is made in turn; the drive ("C:") and a share's root cannot be made and are
// already there, so only the last step's result decides.
bool EnsureDirectory(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    for (size_t i = 1; i < path.size(); ++i) {
        if (IsSeparator(path[i]) && !IsSeparator(path[i - 1]) && path[i - 1] != ':') {
            MakeDirectory(path.substr(0, i));
        }
    }
    return MakeDirectory(path) && IsDirectory(WidePath(path));
}

// "COM3.counters" would open the port COM3: the system reserves the device names whatever the
// extension, in every folder.
std::string PortFileStem(unsigned number) {
    return "port-com" + std::to_string(number);
}

bool IsWritableByOthers(const std::string&) {
    return false;
}
