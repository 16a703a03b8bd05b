// The module's exported functions. The host does not create objects through a class factory:
// VexLoadModule hands it a new media object, and registration goes through the toolkit.
#include "media/CCoMediaMM.h"
#include "module/base/ModuleInfo.h"
#include "module/base/VexError.h"
#include "module/entry/ProcessAttach.h"
#include "platform/CComBSTR.h"
#include "vexrsmm/OleRuntime.h"
#include "vexrsmm/VexGuids.h"

#include <new>

namespace {

constexpr const char* kMediumName = "Serial cable";
constexpr uint32_t kRegistrationValue = 1;

} // namespace

VEX_EXPORT HRESULT VEXAPI VexLoadModule(uint32_t /*unused*/, IUnknown** out) {
    return MethodGuard([out] {
        auto* media = new (std::nothrow) CCoMediaMM;
        if (media == nullptr) {
            ThrowVexError(VEX_ERR_OUT_OF_MEMORY);
        }
        const HRESULT hr = media->QueryInterfaceImpl(IID_IUnknown, reinterpret_cast<void**>(out));
        if (FAILED(hr)) {
            delete media;
            ThrowHResult(hr, 0);
        }
        return hr;
    });
}

VEX_EXPORT HRESULT VEXAPI DllRegisterServer() {
    try {
        CComBSTR name(kMediumName);
        VEX_MODULE_INFO info{kModuleIdentity, name, kRegistrationValue, AttachedModuleInstance()};
        return VexRegister(0, info) >= 0 ? S_OK : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

VEX_EXPORT HRESULT VEXAPI DllUnregisterServer() {
    VexUnregister(0, kModuleIdentity);
    return S_OK;
}

VEX_EXPORT HRESULT VEXAPI DllGetClassObject(REFIID /*classId*/, REFIID /*iid*/, void** /*out*/) {
    return E_FAIL;
}

VEX_EXPORT HRESULT VEXAPI DllCanUnloadNow() {
    return S_OK;
}
