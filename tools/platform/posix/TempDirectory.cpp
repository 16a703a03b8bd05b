#include "tools/platform/posix/TempDirectory.h"

#include <cstdlib>
#include <filesystem>

bool CTempDirectory::Create(const std::string& prefix) {
    Remove();
    const char* root = std::getenv("TMPDIR");
    std::string pattern =
        std::string(root != nullptr && root[0] == '/' ? root : "/tmp") + "/" + prefix + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return false;
    }
    m_path = pattern;
    return true;
}

void CTempDirectory::Remove() {
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
        m_path.clear();
    }
}
