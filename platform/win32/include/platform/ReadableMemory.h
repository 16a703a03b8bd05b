// Whether the system reports the memory at an address as accessible (IsBadCodePtr gives 0).
#pragma once

bool IsAccessibleMemory(const void* p);
