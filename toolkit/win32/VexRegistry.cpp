// The registry object on the system registry: the framework's keys under HKEY_LOCAL_MACHINE,
// as `reg add` or an imported .reg file leaves them.
#include "toolkit/VexTools.h"

#include "toolkit/ToolkitGuard.h"
#include "toolkit/win32/SystemRegistry.h"

using namespace vextools;

// The opened key.
struct VexRegistry::Key {
    void* system;
};

VexRegistry::VexRegistry() : m_key(nullptr) {}

VexRegistry::~VexRegistry() {
    if (m_key != nullptr) {
        CloseSystemKey(m_key->system);
    }
    delete m_key;
}

// Values are always read, whatever else the access value asks; of its bits only the 64-bit
// view is passed on.
int32_t VexRegistry::Open(HKEY root, const OLECHAR* path, uint32_t access) {
    if (m_key != nullptr) {
        CloseSystemKey(m_key->system);
    }
    delete m_key;
    m_key = nullptr;
    if (path == nullptr) {
        return VEXTOOLS_E_INVALID_ARG;
    }
    return ToolkitGuard([&] {
        void* system = OpenSystemKey(root, path, (access & KEY_VIEW_64) != 0);
        if (system == nullptr) {
            return VEXTOOLS_E_NOT_FOUND;
        }
        m_key = new Key{system};
        return S_OK;
    });
}

int32_t VexRegistry::GetValue(const OLECHAR* name, uint32_t* value) {
    if (name == nullptr || value == nullptr) {
        return VEXTOOLS_E_INVALID_ARG;
    }
    if (m_key == nullptr) {
        return VEXTOOLS_E_NOT_FOUND;
    }
    return ToolkitGuard([&] {
        switch (ReadSystemDword(m_key->system, name, *value)) {
        case SystemValue::Found:
            return S_OK;
        case SystemValue::WrongType:
            return VEXTOOLS_E_WRONG_TYPE;
        case SystemValue::Missing:
            break;
        }
        return VEXTOOLS_E_NOT_FOUND;
    });
}
