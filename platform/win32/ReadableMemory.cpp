/*
 * Checks the single address p, not a range that starts there.
 */
#include "platform/ReadableMemory.h"

#include "platform/win32/Kernel.h"

bool IsAccessibleMemory(const void* p) {
    return kernel::IsCodeAccessible(p);
}
