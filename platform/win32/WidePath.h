// Paths are UTF-8 inside the platform layer and UTF-16 at the system's file calls.
#pragma once

#include <string>

// An absolute path on a drive goes to the system in the form that takes every name as a file's:
// the store's "com3.counters" would otherwise open the serial port COM3.
std::wstring WidePath(const std::string& path);
std::string Utf8Path(const wchar_t* path, size_t length);
