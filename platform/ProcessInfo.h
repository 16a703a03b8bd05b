// What a log entry says about where it comes from: the time, the thread, the loaded file.
#pragma once

#include <cstdint>
#include <string>

// The kernel's id of the calling thread (as ps and /proc show it).
uint64_t CurrentThreadId();
// The id of the calling process, and whether a process with an id is still there.
uint32_t CurrentProcessId();
bool ProcessIsAlive(uint32_t pid);

// Local wall-clock time with milliseconds, "YYYY-MM-DD HH:MM:SS.mmm".
std::string LocalTimestamp();

// Path of the executable or shared library that contains address; empty when none does.
std::string ModulePathOf(const void* address);
