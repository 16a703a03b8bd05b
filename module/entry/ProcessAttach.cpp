#include "module/entry/ProcessAttach.h"

#include "module/base/ModuleInfo.h"
#include "platform/CComBSTR.h"

namespace {

constexpr const char* kModuleName = "VexRSMM";

// The module instance handle, saved at process attach for the registration.
HINSTANCE ModuleInstance = nullptr;

} // namespace

void AttachProcess(void* instance) {
    ModuleInstance = instance;
    try {
        CComBSTR name(kModuleName);
        VexInit(ModuleInstance, name, &ModuleInfo);
    } catch (...) {
    }
}

void* AttachedModuleInstance() {
    return ModuleInstance;
}
