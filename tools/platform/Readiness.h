// Waiting for descriptors to become readable or writable, with a microsecond time-out, so that
// an event loop can also keep the byte timing of a slow serial line.
#pragma once

#include <cstddef>
#include <cstdint>

struct ReadinessEntry {
    int fd = -1; // negative entries are ignored
    bool wantRead = false;
    bool wantWrite = false;
    // Results:
    bool readable = false;
    bool writable = false;
    bool hungUp = false; // the far end is gone or the descriptor failed
};

constexpr int64_t kWaitForever = -1;

// Waits until one of the entries is ready or timeoutUs passes (kWaitForever: no time-out).
// Returns the number of ready entries, 0 on time-out, -1 on failure (an interrupted wait counts
// as a time-out).
int WaitForReadiness(ReadinessEntry* entries, size_t count, int64_t timeoutUs);

// Asks the system to end the calling thread's timed waits as close to their time as it can,
// instead of letting them run late to save wake-ups; false when it declined.
bool UseExactWaitTimes();
