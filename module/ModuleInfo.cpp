/*
 * Defines the module's log object, built before static objects with higher order numbers.
 */
#include "module/ModuleInfo.h"

#include "module/InitOrder.h"

CModuleInfo ModuleInfo VEX_INIT_ORDER(VEX_ORDER_MODULE_INFO);
