// Where the framework's store lives: $VEX_HOME, else ${XDG_CONFIG_HOME:-$HOME/.config}/vex.
#pragma once

#include <string>

std::string VexHomeDirectory();

// Makes the store directory (mode 0700) and its parents when missing; false on failure.
bool EnsureDirectory(const std::string& path);
