#include "platform/win32/WidePath.h"

#include <windows.h>

std::wstring WidePath(const std::string& path) {
    if (path.empty()) {
        return std::wstring();
    }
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
