// The framework's configuration key, HKEY_LOCAL_MACHINE\ + the registry base + "Configurations",
// which holds the port ("Port") and the trace settings ("Trace", "TraceLimit"). Every value of
// it is read through the same opening: a 32-bit process under WOW64 reads the 64-bit view,
// where the system's registry tool writes from a normal prompt.
#pragma once

#include "toolkit/VexTools.h"
#include "vexrsmm/ComTypes.h"

// Whether the process runs under WOW64; the system's probe is looked up once, at load.
bool RunsUnderWow64();

// Opens the configuration key, or the key at keyPath, in the view for wow64; false when it is
// not there.
bool OpenConfigurationKey(VexRegistry& registry, bool wow64);
bool OpenConfigurationKey(VexRegistry& registry, const OLECHAR* keyPath, bool wow64);
