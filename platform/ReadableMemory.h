// Whether the system reports the memory at an address as accessible. This platform has no such
// probe: every address counts as accessible, and the caller's null test is the whole check.
#pragma once

inline bool IsAccessibleMemory(const void* /*p*/) {
    return true;
}
