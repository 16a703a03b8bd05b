// The priority of a thread that must take events at once.
#pragma once

// Raises the calling thread above normal priority where the system lets a process raise its
// own threads (Windows); elsewhere (an unprivileged process on Linux may not) it stays as it is.
void RaiseCallingThreadPriority();
