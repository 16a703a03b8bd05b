#include "toolkit/VexTools.h"

#include "platform/ProcessInfo.h"
#include "platform/StorePath.h"
#include "toolkit/CustomDataStore.h"
#include "toolkit/LogWriter.h"
#include "toolkit/ProblemLog.h"
#include "toolkit/RegistrationStore.h"
#include "toolkit/ToolkitGuard.h"
#include "vexrsmm/OleRuntime.h"

using namespace vextools;

namespace {

constexpr const OLECHAR* kRegistryBase = u"SOFTWARE\\Vex\\ServiceLayer\\";
// The name on entries logged through a CModuleInfo that VexInit has not filled.
constexpr const char* kUnnamedModule = "?";
constexpr GUID kNoIdentity = {};

// The length comes from the BSTR's own prefix, so an embedded null does not cut the text short and
// a null BSTR counts as length 0.
std::string Utf8Of(BSTR text) {
    return WideToUtf8(text, SysStringLen(text));
}

CComBSTR BstrFromUtf8(const std::string& text) {
    const std::u16string wide = Utf8ToWide(text.data(), text.size());
    CComBSTR result;
    result.Attach(SysAllocStringLen(wide.data(), static_cast<uint32_t>(wide.size())));
    // SysAllocStringLen reports failure only by returning null, which would otherwise pass for an
    // empty string.
    if (result.m_str == nullptr) {
        throw CComBSTRException{E_OUTOFMEMORY};
    }
    return result;
}

std::string ModuleName(const CModuleInfo& info) {
    const std::string name = info.Name.ToUtf8();
    return name.empty() ? kUnnamedModule : name;
}

// A store that others may write to is still used, as it is the one the user chose, but they
// could change the module's settings and registrations: the user is told.
void WarnOfOpenStore() {
    const std::string store = VexHomeDirectory();
    if (IsWritableByOthers(store)) {
        ReportFileProblem(store, "the store folder can be written by other users, who could "
                                 "change the module's settings; make it the user's alone (chmod "
                                 "700)");
    }
}

// The caller must set Size before the call, for reading an item too: 48 on a 32-bit build, 64
// elsewhere. A record of another size is refused before its other fields are touched.
bool IsCustomDataRecord(const VEX_CUSTOM_DATA* data) {
    return data != nullptr && data->Size == sizeof(VEX_CUSTOM_DATA);
}

} // namespace

void VexInit(HINSTANCE instance, BSTR name, CModuleInfo* info) {
    if (info == nullptr) {
        return;
    }
    ToolkitGuardDrop([&] {
        info->Name.Attach(CopyBstr(name));
        info->ImagePath = BstrFromUtf8(ModulePathOf(instance));
        info->StorePath = BstrFromUtf8(VexHomeDirectory());
    });
    ToolkitGuardDrop(WarnOfOpenStore);
}

void VexLogDump(CModuleInfo& info, const char* text) {
    ToolkitGuardDrop(
        [&] { WriteLogEntry(ModuleName(info), text != nullptr ? text : "(null text)"); });
}

void VexLogDump(CModuleInfo& info, HRESULT hr, uint32_t context) {
    ToolkitGuardDrop([&] { WriteLogEntry(ModuleName(info), ResultMessage(hr, context)); });
}

int32_t VexRegister(uint32_t reserved, VEX_MODULE_INFO& module) {
    if (reserved != 0 || module.Name == nullptr || module.Identity == kNoIdentity) {
        return VEXTOOLS_E_INVALID_ARG;
    }
    return ToolkitGuard([&] {
        // The instance handle means nothing outside this process; the file it names does.
        return StoreRegistration(
            {module.Identity, module.Value, Utf8Of(module.Name), ModulePathOf(module.Instance)});
    });
}

int32_t VexUnregister(uint32_t reserved, GUID identity) {
    if (reserved != 0) {
        return VEXTOOLS_E_INVALID_ARG;
    }
    return ToolkitGuard([&] { return RemoveRegistration(identity); });
}

int32_t VexFindRegistration(GUID identity) {
    return ToolkitGuard([&] { return FindRegistration(identity); });
}

CComBSTR VexGetRegistryBase() {
    return CComBSTR(kRegistryBase);
}

int32_t VexGetCustomDataItem(GUID item, CComBSTR& name, VEX_CUSTOM_DATA* data) {
    if (!IsCustomDataRecord(data) || name.m_str == nullptr) {
        return VEXTOOLS_E_INVALID_ARG;
    }
    // Only the value is written: the caller frees the record's strings, so none is put there.
    return ToolkitGuard([&] {
        // The lookup writes to a local, so data->Value keeps its old content when the call fails.
        uint32_t value = 0;
        const int32_t result = FindCustomDataItem(item, name.ToUtf8(), value);
        if (SUCCEEDED(result)) {
            data->Value = value;
        }
        return result;
    });
}

int32_t VexAddCustomDataItem(GUID item, VEX_CUSTOM_DATA* data) {
    if (!IsCustomDataRecord(data) || data->Name == nullptr) {
        return VEXTOOLS_E_INVALID_ARG;
    }
    return ToolkitGuard([&] { return StoreCustomDataItem(item, Utf8Of(data->Name), data->Value); });
}

void VexSetLogSink(VexLogSink sink, void* context) {
    SetLogSink(sink, context);
}
