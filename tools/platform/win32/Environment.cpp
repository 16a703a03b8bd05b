#include "tools/platform/Environment.h"

#include "platform/win32/WidePath.h"

#include <cstdlib>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cwchar>

// The runtime's copy of the environment, which the loaded libraries read with getenv, and the
// system's, which child processes get, both change.
bool SetEnvironmentValue(const std::string& name, const std::string& value) {
    const std::string entry = name + "=" + value;
    return _putenv(entry.c_str()) == 0;
}

// The runtime's argv is the command line in the ANSI code page; the system keeps it wide.
std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv + 1, argv + argc);
    }
    std::vector<std::string> words;
    for (int i = 1; i < count; ++i) {
        words.push_back(Utf8Path(wide[i], std::wcslen(wide[i])));
    }
    LocalFree(wide);
    return words;
}
