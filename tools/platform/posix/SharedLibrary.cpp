#include "tools/platform/SharedLibrary.h"

#include <dlfcn.h>

void RestrictLibrarySearch() {}

bool CSharedLibrary::Open(const std::string& path, std::string& error) {
    Close();
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        // The loader's own text names the file and why; it has no system code to give.
        const char* reason = dlerror();
        error = std::string("dlopen failed: ") + (reason != nullptr ? reason : path.c_str());
        return false;
    }
    return true;
}

void* CSharedLibrary::Symbol(const char* name) const {
    return m_handle != nullptr ? dlsym(m_handle, name) : nullptr;
}

void CSharedLibrary::Close() {
    if (m_handle != nullptr) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}
