// The registry as the store holds it: $VEX_HOME/registry.reg, read whole (up to
// kMaxRegistryBytes) at every open, so that an edited file takes effect at once.
#pragma once

#include "toolkit/posix/RegistryFile.h"

namespace vextools {

// Larger files are read up to this size; the rest is ignored and the cut logged.
constexpr size_t kMaxRegistryBytes = 1024 * 1024;

// The current content; a missing file is an empty registry. A malformed, cut or unreadable
// file is logged once per version of the file.
RegistryContent LoadStoreRegistry();

// The key path that a root handle and a path under it name, in lower case, for example
// "hkey_local_machine\software\vex"; false for an unknown root.
bool RegistryKeyPath(uintptr_t root, const std::string& path, std::string& keyPath);

} // namespace vextools
