#define _CRT_RAND_S // rand_s, the runtime's draw from the system's random source
#include "tools/platform/PrivateFile.h"

#include "platform/win32/WidePath.h"

#include <cstdio>
#include <stdlib.h>
#include <windows.h>

namespace {

// A clash with an existing name is tried again under another; this many tries only fail when
// something else is wrong.
constexpr int kTries = 100;

std::string RandomPart() {
    unsigned int first = 0;
    unsigned int second = 0;
    if (rand_s(&first) != 0 || rand_s(&second) != 0) {
        return std::string();
    }
    char text[24];
    std::snprintf(text, sizeof text, "%08x%04x", first, second & 0xFFFF);
    return text;
}

} // namespace

// CREATE_NEW never opens what is there, and the reparse-point flag keeps a link from being
// taken for the file.
std::string CreateUniqueFile(const std::string& directory, const std::string& prefix,
                             const std::string& suffix) {
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const std::string random = RandomPart();
        if (random.empty()) {
            return std::string();
        }
        const std::string path = directory + "\\" + prefix + random + suffix;
        HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return path;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            return std::string();
        }
    }
    return std::string();
}

std::vector<std::string> TemporaryFolders() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
        return {};
    }
    std::string path = Utf8Path(folder, length);
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) {
        path.pop_back();
    }
    return {path};
}
