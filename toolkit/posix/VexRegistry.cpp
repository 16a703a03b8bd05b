#include "toolkit/VexTools.h"

#include "toolkit/TextHelpers.h"
#include "toolkit/ToolkitGuard.h"
#include "toolkit/posix/RegistryStore.h"

#include <string>

using namespace vextools;

namespace {

std::string Utf8Of(const OLECHAR* text) {
    return WideToUtf8(text, std::char_traits<OLECHAR>::length(text));
}

} // namespace

// The values of the opened key as they were at Open.
struct VexRegistry::Key {
    RegistryKey values;
};

VexRegistry::VexRegistry() : m_key(nullptr) {}

VexRegistry::~VexRegistry() {
    delete m_key;
}

// The access value only selects a registry view on other systems; here there is one view.
int32_t VexRegistry::Open(HKEY root, const OLECHAR* path, uint32_t /*access*/) {
    delete m_key;
    m_key = nullptr;
    if (path == nullptr) {
        return VEXTOOLS_E_INVALID_ARG;
    }
    return ToolkitGuard([&] {
        std::string keyPath;
        if (!RegistryKeyPath(root, Utf8Of(path), keyPath)) {
            return VEXTOOLS_E_INVALID_ARG;
        }
        const RegistryContent content = LoadStoreRegistry();
        const auto found = content.keys.find(keyPath);
        if (found == content.keys.end()) {
            return VEXTOOLS_E_NOT_FOUND;
        }
        m_key = new Key{found->second};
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
        const auto found = m_key->values.find(LowerAscii(Utf8Of(name)));
        if (found == m_key->values.end()) {
            return VEXTOOLS_E_NOT_FOUND;
        }
        if (!found->second.isDword) {
            return VEXTOOLS_E_WRONG_TYPE;
        }
        *value = found->second.dword;
        return S_OK;
    });
}
