#include "module/entry/win32/ToolkitLoader.h"

#include <delayimp.h>

#include <string>

// The linker's name for the start of this module's image: its instance handle.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

constexpr const char* kToolkitName = "VexTools.dll";
constexpr const wchar_t* kToolkitFile = L"VexTools.dll";
// The toolkit beside the module finds what it needs beside itself and in the system folder.
constexpr DWORD kBesideModuleSearch =
    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
constexpr DWORD kHostSearch = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
constexpr size_t kLongestPath = 32768;

// The full path of the module's file; empty when the system cannot tell.
std::wstring ModuleFile() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase),
                                                path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::wstring();
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() >= kLongestPath) {
            return std::wstring();
        }
        path.resize(path.size() * 2);
    }
}

std::wstring ToolkitBesideModule() {
    const std::wstring module = ModuleFile();
    const size_t separator = module.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring()
                                           : module.substr(0, separator + 1) + kToolkitFile;
}

// A toolkit file beside the module is the one, or none: a broken one is not passed over for
// another found elsewhere.
HMODULE FindToolkit() {
    const std::wstring beside = ToolkitBesideModule();
    if (!beside.empty() && GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return LoadLibraryExW(beside.c_str(), nullptr, kBesideModuleSearch);
    }
    return LoadLibraryExW(kToolkitFile, nullptr, kHostSearch);
}

// The delay-load helper asks here before it loads a DLL with its own search; a handle given
// back is taken instead.
FARPROC WINAPI BeforeDelayLoad(unsigned notification, PDelayLoadInfo info) {
    if (notification == dliNotePreLoadLibrary && lstrcmpiA(info->szDll, kToolkitName) == 0) {
        return reinterpret_cast<FARPROC>(LoadToolkit());
    }
    return nullptr;
}

} // namespace

HMODULE LoadToolkit() {
    static const HMODULE toolkit = FindToolkit();
    return toolkit;
}

PfnDliHook __pfnDliNotifyHook2 = BeforeDelayLoad;
