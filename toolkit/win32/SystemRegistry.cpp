/*
 * Opens, reads and closes system registry keys for callers that see a key only as void*. A key
 * from OpenSystemKey must go back through CloseSystemKey, which accepts null; ReadSystemDword
 * needs an open one.
 */
#include "toolkit/win32/SystemRegistry.h"

#include <windows.h>

namespace vextools {

namespace {

// The cast holds because wchar_t is 16 bits wide on Windows.
const wchar_t* Wide(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}

} // namespace

void* OpenSystemKey(uintptr_t root, const char16_t* path, bool view64) {
    HKEY key = nullptr;
    const REGSAM access = KEY_QUERY_VALUE | (view64 ? KEY_WOW64_64KEY : 0);
    if (RegOpenKeyExW(reinterpret_cast<HKEY>(root), Wide(path), 0, access, &key) != ERROR_SUCCESS) {
        return nullptr;
    }
    return key;
}

void CloseSystemKey(void* key) {
    if (key != nullptr) {
        RegCloseKey(static_cast<HKEY>(key));
    }
}

SystemValue ReadSystemDword(void* key, const char16_t* name, uint32_t& value) {
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    const LONG result = RegQueryValueExW(static_cast<HKEY>(key), Wide(name), nullptr, &type,
                                         reinterpret_cast<BYTE*>(&data), &size);
    if (result == ERROR_FILE_NOT_FOUND) {
        return SystemValue::Missing;
    }
    // A value over four bytes gives ERROR_MORE_DATA, so a 20-byte string is WrongType, as is a
    // 4-byte REG_BINARY; other errors count as Missing.
    if ((result != ERROR_SUCCESS && result != ERROR_MORE_DATA) || type != REG_DWORD ||
        size != sizeof data) {
        return result == ERROR_SUCCESS || result == ERROR_MORE_DATA ? SystemValue::WrongType
                                                                    : SystemValue::Missing;
    }
    value = data;
    return SystemValue::Found;
}

} // namespace vextools
