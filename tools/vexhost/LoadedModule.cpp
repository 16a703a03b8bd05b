/*
 * Finds the module file and looks up the functions it exports. Load opens the library first and
 * then takes each address through Export, which ends the command at the first name that is absent.
 * The function pointers are null until Load has run, so the calls that go through them need it
 * first.
 */
#include "tools/vexhost/LoadedModule.h"

#include "tools/platform/ExecutablePath.h"
#include "tools/vexhost/ExitCodes.h"

#include <filesystem>

namespace {

constexpr const char* kModuleFile = VEXHOST_MODULE_FILE;
constexpr const char* kBuildLibraryDirectory = VEXHOST_BUILD_MODULE_DIRECTORY;

} // namespace

std::string CLoadedModule::DefaultPath() {
    const std::string programDirectory = ExecutableDirectory();
    // Nothing is put between the three parts, so the build directory must bring its own
    // separators. Normalizing works on the text alone: /opt/x/bin/../lib becomes /opt/x/lib.
    std::string beside =
        std::filesystem::path(programDirectory + kBuildLibraryDirectory + kModuleFile)
            .lexically_normal()
            .string();
    std::error_code ignored;
    if (std::filesystem::exists(beside, ignored)) {
        return beside;
    }
    const std::string installed = std::filesystem::path(programDirectory + "/../" +
                                                        VEXHOST_INSTALL_LIBDIR + "/" + kModuleFile)
                                      .lexically_normal()
                                      .string();
    // When neither file exists the first path is returned, so the load error that follows names
    // that one.
    return std::filesystem::exists(installed, ignored) ? installed : beside;
}

void CLoadedModule::Load(const std::string& path) {
    std::string error;
    if (!m_library.Open(path, error)) {
        Fail(kExitFailure, "cannot load the module " + path + ": " + error);
    }
    // Set before the first Export, whose failure message names the path.
    m_path = path;
    m_loadModule = Export<LoadModuleFunction>("VexLoadModule");
    m_registerServer = Export<ServerFunction>("DllRegisterServer");
    m_unregisterServer = Export<ServerFunction>("DllUnregisterServer");
    // Only their presence is checked; the addresses are not kept.
    Export<void*>("DllGetClassObject");
    Export<void*>("DllCanUnloadNow");
}

template <class Function> Function CLoadedModule::Export(const char* name) {
    void* address = m_library.Symbol(name);
    if (address == nullptr) {
        Fail(kExitFailure, "the module " + m_path + " does not export " + name);
    }
    // The cast cannot check the signature, so Function must match what the module really exports
    // under this name.
    return reinterpret_cast<Function>(address);
}
