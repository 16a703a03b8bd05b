// Where the running program's file is, so that a program finds the files installed or built
// next to it.
#pragma once

#include <string>

// Path of the program's file with symbolic links resolved; empty when it cannot be learned.
std::string ExecutablePath();

// Directory of that file (no trailing slash); empty when unknown.
std::string ExecutableDirectory();
