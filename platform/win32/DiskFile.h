// What an open handle is: a file on disk, or something a read or write could wait on (a
// device, a pipe), or a directory; and whether a path is a link (a reparse point).
#pragma once

#include <windows.h>

// The system's code for a handle that is no file on disk, or 0 for a disk file: a directory,
// or a device or pipe that a read could wait on.
DWORD NotDiskFileError(HANDLE file);
// True when the open handle is a reparse point itself (opened with FILE_FLAG_OPEN_REPARSE_POINT).
bool IsReparsePoint(HANDLE file);
// True when the path names a reparse point (a symbolic link or a junction).
bool IsLinkPath(const wchar_t* path);
