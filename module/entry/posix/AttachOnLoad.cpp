// Process attach on POSIX: a constructor that runs right after the module's static objects.
#include "module/base/InitOrder.h"
#include "module/entry/ProcessAttach.h"
#include "platform/ModuleHandle.h"

namespace {

__attribute__((constructor(VEX_ORDER_WOW64_PROBE + 1))) void OnProcessAttach() {
    AttachProcess(ModuleHandleOf(reinterpret_cast<const void*>(&OnProcessAttach)));
}

} // namespace
