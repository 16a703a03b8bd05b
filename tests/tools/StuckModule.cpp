// A stand-in module whose VexLoadModule never returns once called: how a module stuck in a
// call looks to the host program. The real module cannot be made to do this on purpose, so the
// stop deadline of vexhost is tested with this one.
#include "vexrsmm/ComTypes.h"

#include <chrono>
#include <cstdio>
#include <thread>

VEX_EXPORT HRESULT VEXAPI VexLoadModule(uint32_t, IUnknown**) {
    std::fputs("stuck module: VexLoadModule called\n", stderr);
    std::fflush(stderr);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

VEX_EXPORT HRESULT VEXAPI DllRegisterServer() {
    return S_OK;
}

VEX_EXPORT HRESULT VEXAPI DllUnregisterServer() {
    return S_OK;
}

VEX_EXPORT HRESULT VEXAPI DllGetClassObject() {
    return E_NOTIMPL;
}

VEX_EXPORT HRESULT VEXAPI DllCanUnloadNow() {
    return S_FALSE;
}
