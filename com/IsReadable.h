// The probe made before calling through a pointer that a caller handed in or that another
// thread may have freed: not null, and accessible where the platform can tell.
#pragma once

#include "platform/ReadableMemory.h"

inline bool IsReadable(const void* p) {
    return p != nullptr && IsAccessibleMemory(p);
}

// The probe of an argument the interface declares as a reference (an interface identifier): a
// host calls through the table with a plain pointer, which may be null. Kept out of line, so
// the test is made on the address as the caller passed it.
bool IsReadableReference(const void* address);
