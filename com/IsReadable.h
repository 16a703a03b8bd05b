// The probe made before calling through a pointer that a caller handed in or that another
// thread may have freed: not null, and accessible where the platform can tell.
#pragma once

#include "platform/ReadableMemory.h"

inline bool IsReadable(const void* p) {
    return p != nullptr && IsAccessibleMemory(p);
}
