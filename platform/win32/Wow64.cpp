/*
 * Forwards both lookups to kernel, retyping the probe's result.
 */
#include "platform/Wow64.h"

#include "platform/win32/Kernel.h"

IsWow64ProcessFunction LookUpIsWow64Process() {
    return reinterpret_cast<IsWow64ProcessFunction>(kernel::Wow64Probe());
}

// A pseudo-handle needs no CloseHandle.
void* CurrentProcess() {
    return kernel::CurrentProcessPseudoHandle();
}
