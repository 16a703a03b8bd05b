// Who holds a device: the process whose exclusive lock on it the system lists, as the module
// and every program that opens a port the same way take one.
#pragma once

#include <string>

// The pid of the process that holds a lock on the file at path (links followed); 0 when no
// lock on it is listed or the list cannot be read.
int LockHolderPid(const std::string& path);
