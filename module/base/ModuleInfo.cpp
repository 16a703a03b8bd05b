#include "module/base/ModuleInfo.h"

#include "module/base/InitOrder.h"

CModuleInfo ModuleInfo VEX_INIT_ORDER(VEX_ORDER_MODULE_INFO);
