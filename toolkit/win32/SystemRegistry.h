// The system registry calls the toolkit's registry object needs, with neutral types: the
// toolkit's header names HKEY itself, so only SystemRegistry.cpp includes the system headers.
#pragma once

#include <cstdint>

namespace vextools {

// Opens root\path for reading values (the 64-bit view when view64 is set); the key or null.
void* OpenSystemKey(uintptr_t root, const char16_t* path, bool view64);
void CloseSystemKey(void* key);

enum class SystemValue { Found, Missing, WrongType };
SystemValue ReadSystemDword(void* key, const char16_t* name, uint32_t& value);

} // namespace vextools
