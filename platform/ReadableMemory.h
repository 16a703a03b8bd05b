// Whether the system reports the memory at an address as accessible. Where the system has no
// such probe every address counts as accessible, and the caller's null test is the whole check.
#pragma once

bool IsAccessibleMemory(const void* p);
