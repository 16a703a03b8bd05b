#include "tools/platform/SharedLibrary.h"

#include "platform/SystemFailure.h"
#include "platform/win32/WidePath.h"

#include <windows.h>

namespace {

constexpr DWORD kSafePlaces = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
constexpr DWORD kBesideAndSafePlaces = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | kSafePlaces;

bool HasFolder(const std::string& path) {
    return path.find_first_of("\\/:") != std::string::npos;
}

// A path with a folder as a full one, which the search beside the library needs; the path
// itself when the system cannot make it full (the load then says why).
std::wstring FullPath(const std::wstring& path) {
    const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    if (length == 0 || GetFullPathNameW(path.c_str(), length, full.data(), nullptr) >= length) {
        return path;
    }
    full.resize(length - 1);
    return full;
}

HMODULE LoadLibraryFile(const std::string& path) {
    const std::wstring wide = WidePath(path);
    if (!HasFolder(path)) {
        return LoadLibraryW(wide.c_str());
    }
    return LoadLibraryExW(FullPath(wide).c_str(), nullptr, kBesideAndSafePlaces);
}

} // namespace

void RestrictLibrarySearch() {
    SetDefaultDllDirectories(kSafePlaces);
}

// The library's references are bound at load; its exports are reached through Symbol only.
bool CSharedLibrary::Open(const std::string& path, std::string& error) {
    Close();
    m_handle = LoadLibraryFile(path);
    if (m_handle == nullptr) {
        error = FailureText(LastSystemFailure(HasFolder(path) ? "LoadLibraryExW" : "LoadLibraryW"));
        return false;
    }
    return true;
}

void* CSharedLibrary::Symbol(const char* name) const {
    if (m_handle == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

void CSharedLibrary::Close() {
    if (m_handle != nullptr) {
        FreeLibrary(static_cast<HMODULE>(m_handle));
        m_handle = nullptr;
    }
}
