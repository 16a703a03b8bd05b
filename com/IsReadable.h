// The probe made before calling through a pointer that a caller handed in or that another
// thread may have freed. On this platform it is a null test.
#pragma once

inline bool IsReadable(const void* p) {
    return p != nullptr;
}
