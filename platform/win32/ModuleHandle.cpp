/*
 * Finds the module around an address without taking a reference to it.
 */
#include "platform/ModuleHandle.h"

#include "platform/win32/Kernel.h"

HINSTANCE ModuleHandleOf(const void* address) {
    return kernel::ModuleContaining(address);
}
