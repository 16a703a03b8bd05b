#include "tools/vexphone/ComLink.h"

#include "platform/StorePath.h"
#include "platform/SystemFailure.h"
#include "tools/platform/posix/SymbolicLink.h"

#include <sys/stat.h>

namespace {

bool IsDirectory(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Empty for "com3" and for "/com3": neither needs a directory made.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

} // namespace

std::string CComLink::PathForCom(int n) {
    return VexHomeDirectory() + "/dosdevices/com" + std::to_string(n);
}

bool CComLink::PointAt(const std::string& target, std::string& error) {
    if (m_path.empty()) {
        return true;
    }
    const std::string directory = DirectoryOf(m_path);
    if (m_directory == Directory::Given && !directory.empty() && !IsDirectory(directory)) {
        error = "the link's directory " + directory + " does not exist";
        return false;
    }
    if (m_directory == Directory::Store && !directory.empty() && !EnsureDirectory(directory)) {
        error = "cannot make the directory " + directory + ": " +
                FailureText(LastSystemFailure(kMakeDirectoryCall));
        return false;
    }
    if (SystemFailure failure; !PointLinkAt(m_path, target, &failure)) {
        error = "cannot point the link " + m_path + " at " + target + ": " + FailureText(failure);
        return false;
    }
    m_target = target;
    return true;
}

void CComLink::Remove() {
    if (!m_path.empty()) {
        RemoveLinkIfPointsAt(m_path, m_target);
    }
    m_target.clear();
}
