// The few system calls whose Windows declarations collide with the platform layer's own names
// (GetTickCount, Sleep, HRESULT, GUID, BOOL): Kernel.cpp alone includes the system headers, and
// the files behind those headers reach the calls through these neutral declarations.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kernel {

uint32_t TickCount();
void Pause(uint32_t ms);
// The loaded module that contains address; null when none does.
void* ModuleContaining(const void* address);
// IsWow64Process looked up in kernel32; null where the system has none.
void* Wow64Probe();
void* CurrentProcessPseudoHandle();
// Converts ANSI-code-page text to UTF-16 into out, which has room for length characters (one
// byte never makes more than one); returns the number written.
size_t AnsiToUtf16(const char* text, size_t length, char16_t* out);
// True when the system reports the memory at p as accessible code (IsBadCodePtr gives 0).
bool IsCodeAccessible(const void* p);

} // namespace kernel
