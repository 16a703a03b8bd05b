#include "support/ModuleLibrary.h"

#include <cstdlib>

namespace {

constexpr const char* kBinDirVariable = "VEX_TEST_BIN_DIR";
constexpr const char* kModuleFile = "/../lib/libvexrsmm.so";

} // namespace

// The module of the build, beside the test programs' folder that ctest names.
std::string CModuleLibrary::DefaultPath() {
    const char* binDir = std::getenv(kBinDirVariable);
    return std::string(binDir != nullptr ? binDir : ".") + kModuleFile;
}
