// Whether this process holds a file open: a program can see that a library it loaded has
// opened a device, without touching the device itself.
#pragma once

#include <string>

// True when one of the process's descriptors refers to the file at path (links followed).
bool ProcessHasFileOpen(const std::string& path);
