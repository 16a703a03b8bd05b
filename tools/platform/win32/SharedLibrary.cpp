/*
 * Implements the run-time library wrapper with LoadLibraryW, GetProcAddress and FreeLibrary,
 * keeping the HMODULE in the untyped m_handle, which is null while nothing is loaded. Open
 * releases the library held before, so even a failed Open leaves the old one unloaded.
 */
#include "tools/platform/SharedLibrary.h"

#include "platform/SystemError.h"
#include "platform/win32/WidePath.h"

#include <windows.h>

// The library's references are bound at load; its exports are reached through Symbol only.
bool CSharedLibrary::Open(const std::string& path, std::string& error) {
    Close();
    m_handle = LoadLibraryW(WidePath(path).c_str());
    if (m_handle == nullptr) {
        error = SystemErrorText(LastSystemError());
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
