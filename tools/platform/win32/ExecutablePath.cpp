/*
 * Asks the system for the running program's file name in wide characters, converts it with
 * Utf8Path, and cuts off the last component for the directory. Failure gives an empty string in
 * both.
 */
#include "tools/platform/ExecutablePath.h"

#include "platform/win32/WidePath.h"

#include <vector>
#include <windows.h>

namespace {
// Long paths need more than MAX_PATH; the buffer grows until the name fits.
constexpr DWORD kFirstBufferChars = MAX_PATH;
constexpr DWORD kMaxBufferChars = 32768;
} // namespace

std::string ExecutablePath() {
    for (DWORD size = kFirstBufferChars; size <= kMaxBufferChars; size *= 2) {
        std::vector<wchar_t> buffer(size);
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) {
            return std::string();
        }
        // A length equal to size means the name was cut, so the buffer doubles: 260, 520, 1040, up
        // to 16640.
        if (length < size) {
            return Utf8Path(buffer.data(), length);
        }
    }
    return std::string();
}

std::string ExecutableDirectory() {
    const std::string path = ExecutablePath();
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}
