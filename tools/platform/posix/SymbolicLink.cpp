#include "tools/platform/posix/SymbolicLink.h"

#include <cstdio>
#include <unistd.h>
#include <vector>

bool PointLinkAt(const std::string& linkPath, const std::string& target, SystemFailure* failure) {
    // The temporary name is unique to this process, so two writers never share it.
    const std::string temporary = linkPath + ".new." + std::to_string(getpid());
    unlink(temporary.c_str());
    SystemFailure failed;
    if (symlink(target.c_str(), temporary.c_str()) != 0) {
        failed = LastSystemFailure("symlink");
    } else if (rename(temporary.c_str(), linkPath.c_str()) != 0) {
        failed = LastSystemFailure("rename");
        unlink(temporary.c_str());
    }
    if (failure != nullptr) {
        *failure = failed;
    }
    return !failed.Failed();
}

std::string LinkTarget(const std::string& linkPath) {
    std::vector<char> buffer(4096);
    const ssize_t length = readlink(linkPath.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) {
        return std::string();
    }
    return std::string(buffer.data(), static_cast<size_t>(length));
}

bool RemoveLinkIfPointsAt(const std::string& linkPath, const std::string& target) {
    return !target.empty() && LinkTarget(linkPath) == target && unlink(linkPath.c_str()) == 0;
}
