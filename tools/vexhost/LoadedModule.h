// The module file, loaded as a host loads it (dlopen, or LoadLibrary on Windows), then its five
// exported functions.
#pragma once

#include "tools/platform/SharedLibrary.h"
#include "vexrsmm/ComTypes.h"

#include <string>

class CLoadedModule {
public:
    using LoadModuleFunction = HRESULT(VEXAPI*)(uint32_t, IUnknown**);
    using ServerFunction = HRESULT(VEXAPI*)();

    CLoadedModule() = default;
    CLoadedModule(const CLoadedModule&) = delete;
    CLoadedModule& operator=(const CLoadedModule&) = delete;

    // On Windows VexRSMM.dll beside the program. Elsewhere libvexrsmm.so of this program's build
    // or install: $ORIGIN/../lib, else the install's library directory.
    static std::string DefaultPath();

    // Loads the file and finds the five exports (a host needs three of them; a file without
    // all five is no module); a failure ends the command (kExitFailure).
    void Load(const std::string& path);
    const std::string& Path() const { return m_path; }

    HRESULT LoadModule(IUnknown** media) const { return m_loadModule(0, media); }
    HRESULT RegisterServer() const { return m_registerServer(); }
    HRESULT UnregisterServer() const { return m_unregisterServer(); }

private:
    template <class Function> Function Export(const char* name);

    CSharedLibrary m_library;
    std::string m_path;
    LoadModuleFunction m_loadModule = nullptr;
    ServerFunction m_registerServer = nullptr;
    ServerFunction m_unregisterServer = nullptr;
};
