#include "module/base/ConfigurationKey.h"

#include "module/base/InitOrder.h"
#include "module/base/VexError.h"
#include "platform/Wow64.h"

namespace {

constexpr const OLECHAR* kConfigurationsKey = u"Configurations";

// The system's WOW64 probe, looked up once when the module is loaded.
struct CWow64Probe {
    IsWow64ProcessFunction Function = LookUpIsWow64Process();
};
CWow64Probe Wow64Probe VEX_INIT_ORDER(VEX_ORDER_WOW64_PROBE);

uint32_t RegistryAccess(bool wow64) {
    return wow64 ? (KEY_VIEW_64 | KEY_READ_VALUE) : KEY_READ_VALUE;
}

} // namespace

bool RunsUnderWow64() {
    BOOL result = 0;
    if (Wow64Probe.Function != nullptr) {
        Wow64Probe.Function(CurrentProcess(), &result);
    }
    return result != 0;
}

bool OpenConfigurationKey(VexRegistry& registry, bool wow64) {
    return MethodGuardOr(false, [&] {
        CComBSTR path = VexGetRegistryBase();
        path.Append(kConfigurationsKey);
        return OpenConfigurationKey(registry, path, wow64);
    });
}

bool OpenConfigurationKey(VexRegistry& registry, const OLECHAR* keyPath, bool wow64) {
    return registry.Open(HKEY_LOCAL_MACHINE, keyPath, RegistryAccess(wow64)) >= 0;
}
