#include "platform/ThreadPriority.h"

#include <windows.h>

// A refusal leaves the thread at normal priority, where it still takes every event.
void RaiseCallingThreadPriority() {
    static_cast<void>(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL));
}
