#include "platform/ReadableMemory.h"

// This system has no probe that is safe to call on any address.
bool IsAccessibleMemory(const void* /*p*/) {
    return true;
}
