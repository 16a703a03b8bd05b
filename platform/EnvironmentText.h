// The process's environment as the module reads it: UTF-8, whatever the system keeps.
#pragma once

#include <string>

// The value of the variable as UTF-8; empty when it is not set. On Windows it is read as the
// system's wide text, so that a path the ANSI code page cannot hold arrives whole.
std::string EnvironmentText(const char* name);
