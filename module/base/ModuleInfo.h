// The module's one CModuleInfo: every log entry of the module is written through it.
#pragma once

#include "toolkit/VexTools.h"

extern CModuleInfo ModuleInfo;
