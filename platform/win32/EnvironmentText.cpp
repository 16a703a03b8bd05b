#include "platform/EnvironmentText.h"

#include "platform/win32/WidePath.h"

#include <windows.h>

#include <cstring>
#include <vector>

std::string EnvironmentText(const char* name) {
    // Variable names are ASCII.
    const std::wstring wideName(name, name + std::strlen(name));
    const DWORD needed = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (needed == 0) {
        return std::string();
    }
    std::vector<wchar_t> value(needed);
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), needed);
    return length > 0 && length < needed ? Utf8Path(value.data(), length) : std::string();
}
