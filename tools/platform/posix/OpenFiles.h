// Who holds a file open: a program can see that a library it loaded has opened a device
// without touching the device itself, and a person can be told which process keeps a port busy.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// True when one of the process's descriptors refers to the file at path (links followed).
bool ProcessHasFileOpen(const std::string& path);

struct FileHolder {
    pid_t pid = 0;
    std::string name;        // the command name the system keeps ("ModemManager")
    std::string commandLine; // its arguments joined by spaces; empty when unreadable
};

// The other processes with a descriptor on the file at path, as far as this user may look
// (another user's processes show only to root).
std::vector<FileHolder> ProcessesHoldingFile(const std::string& path);

// The group that owns the file, by name (its number when it has none); empty when it cannot
// be read.
std::string FileGroupName(const std::string& path);
