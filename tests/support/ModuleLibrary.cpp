/*
 * Loads the module's shared library and resolves its five exports by name into public function
 * pointers, which are null again after Unload. A failed Load leaves nothing loaded and keeps the
 * reason in m_error.
 */
#include "support/ModuleLibrary.h"

CModuleLibrary::~CModuleLibrary() {
    Unload();
}

bool CModuleLibrary::Load(const std::string& path) {
    Unload();
    m_path = path;
    m_error.clear();
    if (!m_library.Open(path, m_error)) {
        m_error = "cannot load " + path + ": " + m_error;
        return false;
    }
    // The && chain stops at the first missing export, so m_error names that one; Unload then
    // clears the pointers already set but leaves the text alone.
    const bool resolved = Resolve("VexLoadModule", VexLoadModule) &&
                          Resolve("DllRegisterServer", DllRegisterServer) &&
                          Resolve("DllUnregisterServer", DllUnregisterServer) &&
                          Resolve("DllGetClassObject", DllGetClassObject) &&
                          Resolve("DllCanUnloadNow", DllCanUnloadNow);
    if (!resolved) {
        Unload();
        return false;
    }
    return true;
}

void CModuleLibrary::Unload() {
    VexLoadModule = nullptr;
    DllRegisterServer = nullptr;
    DllUnregisterServer = nullptr;
    DllGetClassObject = nullptr;
    DllCanUnloadNow = nullptr;
    m_library.Close();
}

template <class Function> bool CModuleLibrary::Resolve(const char* name, Function& function) {
    function = reinterpret_cast<Function>(m_library.Symbol(name));
    if (function == nullptr) {
        m_error = std::string(name) + " is not exported by " + m_path;
    }
    return function != nullptr;
}
