// The threads of the test process, for tests that check the module leaves none behind.
#pragma once

#include <cstddef>
#include <cstdint>

// Threads of this process, from /proc/self/task.
size_t ProcessThreadCount();
// Waits until the process has at most count threads (an ended thread may take a moment to
// leave the list); false on time-out.
bool WaitForThreadCountAtMost(size_t count, uint32_t timeoutMs);
