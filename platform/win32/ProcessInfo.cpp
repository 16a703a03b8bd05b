#include "platform/ProcessInfo.h"

#include "platform/win32/WidePath.h"

#include <windows.h>

#include <cstdio>

uint32_t CurrentProcessId() {
    return GetCurrentProcessId();
}

bool ProcessIsAlive(uint32_t pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) {
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

uint64_t CurrentThreadId() {
    return GetCurrentThreadId();
}

std::string LocalTimestamp() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // The zero-padded format fills 23 characters plus the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

std::string ModulePathOf(const void* address) {
    HMODULE module = nullptr;
    constexpr DWORD kFlags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (address == nullptr || !GetModuleHandleExW(kFlags, static_cast<LPCWSTR>(address), &module)) {
        return std::string();
    }
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    // A path that does not fit is cut and its length given as MAX_PATH, so that value counts as
    // failure, not as a usable path.
    return length > 0 && length < MAX_PATH ? Utf8Path(path, length) : std::string();
}
