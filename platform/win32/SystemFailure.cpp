#include "platform/SystemFailure.h"

#include <windows.h>

namespace {

constexpr const char* kUnknownCode = "unknown error";

// The system's texts end in a line break.
void DropLineBreaks(std::string& text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
}

} // namespace

SystemFailure LastSystemFailure(const char* call) {
    return SystemFailure{call, static_cast<int>(GetLastError())};
}

std::string SystemCodeText(int code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = length > 0 ? std::string(text, length) : kUnknownCode;
    LocalFree(text);
    DropLineBreaks(result);
    return result;
}

// The system answers a port that another program holds with "access denied".
OpenFailureKind KindOfOpenFailure(const SystemFailure& failure) {
    switch (failure.code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return OpenFailureKind::Missing;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return OpenFailureKind::Busy;
    default:
        return OpenFailureKind::Other;
    }
}

int FileTooLargeCode() {
    return ERROR_FILE_TOO_LARGE;
}
