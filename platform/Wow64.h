// Whether the process runs as a 32-bit program on a 64-bit system, which selects the registry
// view. The system's own probe is looked up once; it is absent on systems without that split.
#pragma once

#include "vexrsmm/ComTypes.h"

using IsWow64ProcessFunction = BOOL(VEXAPI*)(void* process, BOOL* result);

// The system's probe, or null where there is none (every non-Windows system).
IsWow64ProcessFunction LookUpIsWow64Process();
void* CurrentProcess();
