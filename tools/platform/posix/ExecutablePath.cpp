#include "tools/platform/ExecutablePath.h"

#include "tools/platform/posix/SymbolicLink.h"

std::string ExecutablePath() {
    return LinkTarget("/proc/self/exe");
}

std::string ExecutableDirectory() {
    const std::string path = ExecutablePath();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
