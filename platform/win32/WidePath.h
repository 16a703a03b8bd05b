// Paths are UTF-8 inside the platform layer and UTF-16 at the system's file calls.
#pragma once

#include <string>

std::wstring WidePath(const std::string& path);
std::string Utf8Path(const wchar_t* path, size_t length);
