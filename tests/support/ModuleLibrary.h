// The module file, loaded the way a host loads it (dlopen on Linux, LoadLibrary on Windows), and
// its five exports. A file without all five is no module.
//
//   CModuleLibrary library;
//   ASSERT_TRUE(library.Load()) << library.Error();
//   IUnknown* media = nullptr;
//   ASSERT_EQ(library.VexLoadModule(0, &media), S_OK);
#pragma once

#include "tools/platform/SharedLibrary.h"
#include "vexrsmm/ComTypes.h"

#include <cstdint>
#include <string>

class CModuleLibrary {
public:
    using LoadModuleFunction = HRESULT(VEXAPI*)(uint32_t, IUnknown**);
    using ServerFunction = HRESULT(VEXAPI*)();
    using ClassObjectFunction = HRESULT(VEXAPI*)(REFIID, REFIID, void**);

    CModuleLibrary() = default;
    CModuleLibrary(const CModuleLibrary&) = delete;
    CModuleLibrary& operator=(const CModuleLibrary&) = delete;
    ~CModuleLibrary(); // Unload()

    // Where the host of the tests finds the module: each host says it (on Linux
    // $VEX_TEST_BIN_DIR/../lib/libvexrsmm.so, on Windows VexRSMM.dll beside the test program).
    static std::string DefaultPath();
    // Loads the file and resolves the five exports; false with Error() when the file does not
    // load or an export is missing.
    bool Load(const std::string& path = DefaultPath());
    // Unloads the file; every object of the module must have been released before.
    void Unload();
    const std::string& Error() const { return m_error; }

    LoadModuleFunction VexLoadModule = nullptr;
    ServerFunction DllRegisterServer = nullptr;
    ServerFunction DllUnregisterServer = nullptr;
    ClassObjectFunction DllGetClassObject = nullptr;
    ServerFunction DllCanUnloadNow = nullptr;

private:
    template <class Function> bool Resolve(const char* name, Function& function);

    CSharedLibrary m_library;
    std::string m_path;
    std::string m_error;
};
