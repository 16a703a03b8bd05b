/*
 * Reads environment variables and runs child processes to completion through the ANSI Win32 calls.
 */
#include "tests/win32/WinSystem.h"

#include <windows.h>

std::string EnvironmentValue(const char* name) {
    char value[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    // A value too long for the buffer returns the size it needs, so 260 or more reads as empty.
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

int RunCommand(const std::string& commandLine) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessA takes a writable command line, hence the copy.
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return -1;
    }
    // Before exit the code would read STILL_ACTIVE (259).
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
