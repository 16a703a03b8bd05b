// Where the framework's store lives: $VEX_HOME, else ${XDG_CONFIG_HOME:-$HOME/.config}/vex.
#pragma once

#include <string>

std::string VexHomeDirectory();

// Makes the store directory (mode 0700) and its parents when missing; false on failure, with
// the system's code of the call named below.
bool EnsureDirectory(const std::string& path);
// The system call whose failure EnsureDirectory reports, to name it in the log.
extern const char* const kMakeDirectoryCall;

// True when the directory exists and someone besides this user may write to it: its group or
// everyone has write permission, or another user owns it. Windows folders are not examined
// (their permissions are not a mode): false there.
bool IsWritableByOthers(const std::string& directory);

// The name a store file about COM port number starts with, one the system takes as a file name:
// "com3" here; on Windows "comN" with any extension names the port itself, so there it is
// "port-com3".
std::string PortFileStem(unsigned number);
