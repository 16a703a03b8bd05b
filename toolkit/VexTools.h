// The framework's toolkit VexTools as the module imports it: log, registration, the
// framework's registry area and custom data items, kept in the store $VEX_HOME.
#pragma once

#include "platform/CComBSTR.h"
#include "vexrsmm/ComTypes.h"

#include <cstddef>

#if defined(VEXTOOLS_BUILD) && defined(_WIN32)
#define VEXTOOLS_API __declspec(dllexport)
#elif defined(VEXTOOLS_BUILD)
#define VEXTOOLS_API __attribute__((visibility("default")))
#else
#define VEXTOOLS_API
#endif

// What a module is to the toolkit; VexInit fills it, every log call passes it.
struct CModuleInfo {
    CComBSTR Name;      // the module's internal name
    CComBSTR ImagePath; // file the module was loaded from
    CComBSTR StorePath; // the store directory in force at VexInit
};

// The record a module registers itself with.
struct VEX_MODULE_INFO {
    GUID Identity;
    BSTR Name;
    uint32_t Value;
    HINSTANCE Instance;
};

// A custom data item: a named 32-bit value under a GUID.
struct VEX_CUSTOM_DATA {
    uint32_t Size;
    BSTR Name;
    uint32_t Reserved1[4];
    uint32_t Value;
    uint32_t Reserved2;
    BSTR Text1;
    BSTR Text2;
    uint32_t Reserved3[2];
};

// The toolkit's failure results (any negative result means refused).
constexpr int32_t VEXTOOLS_E_INVALID_ARG = static_cast<int32_t>(0x80070057u); // bad record
constexpr int32_t VEXTOOLS_E_NOT_FOUND = static_cast<int32_t>(0x80070490u);   // no such entry
constexpr int32_t VEXTOOLS_E_WRONG_TYPE = static_cast<int32_t>(0x8007065Du);  // not a dword
constexpr int32_t VEXTOOLS_E_STORE_READ = static_cast<int32_t>(0x8007001Eu);  // store unreadable
constexpr int32_t VEXTOOLS_E_STORE_WRITE = static_cast<int32_t>(0x8007001Du); // store unwritable

using HKEY = uintptr_t;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr uint32_t KEY_READ_VALUE = 4;
constexpr uint32_t KEY_VIEW_64 = 0x100;

VEXTOOLS_API void VexInit(HINSTANCE instance, BSTR name, CModuleInfo* info);
// One log entry with the text; the text is taken as it is, it is not a format.
VEXTOOLS_API void VexLogDump(CModuleInfo& info, const char* text);
// One log entry with an HRESULT and its context value.
VEXTOOLS_API void VexLogDump(CModuleInfo& info, HRESULT hr, uint32_t context);
VEXTOOLS_API int32_t VexRegister(uint32_t reserved, VEX_MODULE_INFO& module);
VEXTOOLS_API int32_t VexUnregister(uint32_t reserved, GUID identity);
// Ends in a backslash: "SOFTWARE\Vex\ServiceLayer\". Throws CComBSTRException when the
// string cannot be allocated, like every CComBSTR.
VEXTOOLS_API CComBSTR VexGetRegistryBase();
VEXTOOLS_API int32_t VexGetCustomDataItem(GUID item, CComBSTR& name, VEX_CUSTOM_DATA* data);
VEXTOOLS_API int32_t VexAddCustomDataItem(GUID item, VEX_CUSTOM_DATA* data);

// Read-only view of one key of registry.reg.
class VEXTOOLS_API VexRegistry {
public:
    VexRegistry();
    VexRegistry(const VexRegistry&) = delete;
    VexRegistry& operator=(const VexRegistry&) = delete;
    ~VexRegistry();

    // Negative when the key is not in the store; may be called again with another path.
    int32_t Open(HKEY root, const OLECHAR* path, uint32_t access);
    // Negative when the opened key has no such value.
    int32_t GetValue(const OLECHAR* name, uint32_t* value);

private:
    struct Key;
    Key* m_key;
};

// Diagnostics: S_OK when a module with the identity is registered, VEXTOOLS_E_NOT_FOUND when
// none is, VEXTOOLS_E_STORE_READ when the store cannot be read.
VEXTOOLS_API int32_t VexFindRegistration(GUID identity);

// Diagnostics: every log entry, as the line written (without its line end), also goes to the
// sink while one is set. Sink calls are serialised; once VexSetLogSink returns, the sink it
// replaced is no longer called. A sink returns non-zero when it showed the entry to the person:
// an entry that the log file cannot take then does not go to standard error as well.
using VexLogSink = int (*)(void* context, const char* line);
VEXTOOLS_API void VexSetLogSink(VexLogSink sink, void* context);

// The toolkit's records: the 32-bit tables on a 32-bit build, natural alignment elsewhere.
static_assert(sizeof(VEX_MODULE_INFO) == (sizeof(void*) == 4 ? 28 : 40), "VEX_MODULE_INFO");
static_assert(sizeof(VEX_CUSTOM_DATA) == (sizeof(void*) == 4 ? 48 : 64), "VEX_CUSTOM_DATA");
static_assert(sizeof(void*) != 4 || (offsetof(VEX_MODULE_INFO, Instance) == 24 &&
                                     offsetof(VEX_CUSTOM_DATA, Value) == 24 &&
                                     offsetof(VEX_CUSTOM_DATA, Text1) == 32 &&
                                     offsetof(VEX_CUSTOM_DATA, Text2) == 36),
              "toolkit record offsets");
