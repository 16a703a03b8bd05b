#include "tools/platform/PrivateFile.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* kRandomPart = "XXXXXX";

// An absolute path from the environment, else empty: a relative one would depend on where the
// program was started.
std::string AbsoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

} // namespace

// mkostemps creates with O_CREAT | O_EXCL, which never follows a link.
std::string CreateUniqueFile(const std::string& directory, const std::string& prefix,
                             const std::string& suffix) {
    std::string path = directory + "/" + prefix + kRandomPart + suffix;
    const int fd = mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    close(fd);
    return path;
}

std::vector<std::string> TemporaryFolders() {
    std::vector<std::string> folders;
    const std::string runtime = AbsoluteFromEnvironment("XDG_RUNTIME_DIR");
    if (!runtime.empty()) {
        folders.push_back(runtime);
    }
    const std::string temporary = AbsoluteFromEnvironment("TMPDIR");
    folders.push_back(temporary.empty() ? "/tmp" : temporary);
    return folders;
}
