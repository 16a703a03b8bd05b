// The millisecond tick and a plain pause.
#pragma once

#include <cstdint>

// Milliseconds since boot, wrapping as an unsigned 32-bit value.
uint32_t GetTickCount();

void Sleep(uint32_t ms);
