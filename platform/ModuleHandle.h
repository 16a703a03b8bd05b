// The handle of a loaded module: the base address of the file that contains a given address.
#pragma once

#include "vexrsmm/ComTypes.h"

HINSTANCE ModuleHandleOf(const void* address);
