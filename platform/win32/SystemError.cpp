/*
 * Reads the calling thread's last Win32 error, which a later system call may overwrite, and turns
 * such codes into text.
 */
#include "platform/SystemError.h"

#include <windows.h>

int LastSystemError() {
    return static_cast<int>(GetLastError());
}

std::string SystemErrorText(int error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = length > 0 ? std::string(text, length) : "unknown error";
    // When formatting fails, text is still null, which LocalFree accepts; the copy above must
    // precede this release.
    LocalFree(text);
    // The system's texts end in a line break.
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) {
        result.pop_back();
    }
    return result;
}

int FileTooLargeError() {
    return ERROR_FILE_TOO_LARGE;
}
