#include "platform/win32/WidePath.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

namespace {

// The prefix that hands a path to the file system as it is, without the name parsing that
// takes COM1..COM9, LPT1..LPT9, CON, PRN, AUX and NUL (whatever their extension) for devices.
constexpr const char* kVerbatimPrefix = "\\\\?\\";

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsDrivePath(const std::string& path) {
    return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 &&
           path[1] == ':' && IsSeparator(path[2]);
}

// True when no name after the drive is empty, "." or "..": the verbatim form would keep them.
bool HasPlainNames(const std::string& path) {
    size_t start = 3;
    for (size_t i = start; i <= path.size(); ++i) {
        if (i < path.size() && !IsSeparator(path[i])) {
            continue;
        }
        const std::string name = path.substr(start, i - start);
        if ((name.empty() && i < path.size()) || name == "." || name == "..") {
            return false;
        }
        start = i + 1;
    }
    return true;
}

// An absolute path on a drive with plain names in the verbatim form, its separators all
// backslashes (the form takes them as they are); any other path unchanged.
std::string VerbatimPath(const std::string& path) {
    if (!IsDrivePath(path) || !HasPlainNames(path)) {
        return path;
    }
    std::string verbatim = kVerbatimPrefix + path;
    std::replace(verbatim.begin(), verbatim.end(), '/', '\\');
    return verbatim;
}

} // namespace

std::wstring WidePath(const std::string& utf8Path) {
    if (utf8Path.empty()) {
        return std::wstring();
    }
    const std::string path = VerbatimPath(utf8Path);
    const int length = static_cast<int>(path.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, path.data(), length, nullptr, 0);
    std::wstring wide(static_cast<size_t>(needed > 0 ? needed : 0), L'\0');
    if (needed > 0) {
        MultiByteToWideChar(CP_UTF8, 0, path.data(), length, &wide[0], needed);
    }
    return wide;
}

std::string Utf8Path(const wchar_t* path, size_t length) {
    if (length == 0) {
        return std::string();
    }
    const int wideLength = static_cast<int>(length);
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, path, wideLength, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(needed > 0 ? needed : 0), '\0');
    if (needed > 0) {
        WideCharToMultiByte(CP_UTF8, 0, path, wideLength, &text[0], needed, nullptr, nullptr);
    }
    return text;
}
