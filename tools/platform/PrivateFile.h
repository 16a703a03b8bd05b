// A new file of this user's own, made under a name nobody can guess, for a program that needs a
// file of its own in a folder others may write to as well.
#pragma once

#include <string>
#include <vector>

// Makes a new empty file (mode 0600) in directory, named prefix, random characters and suffix.
// What is already there is never opened, a link included. Its path, or empty on failure.
std::string CreateUniqueFile(const std::string& directory, const std::string& prefix,
                             const std::string& suffix);

// The folders for this user's temporary files, the best first: $XDG_RUNTIME_DIR (which only its
// user can reach), then $TMPDIR, else /tmp. On Windows %TEMP%.
std::vector<std::string> TemporaryFolders();
