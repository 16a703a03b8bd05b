#include "tools/platform/Readiness.h"

#include <vector>
#include <windows.h>

// The entries name wake objects here (CWakePipe::ReadFd, the system's handles of events): what
// the host's loops wait for on this system. Readable means signalled; writing is not waited for.
namespace {

constexpr int64_t kMicrosPerMilli = 1000;

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

// Rounded up, so that a wait never ends before its time.
DWORD Milliseconds(int64_t timeoutUs) {
    if (timeoutUs < 0) {
        return INFINITE;
    }
    const int64_t ms = (timeoutUs + kMicrosPerMilli - 1) / kMicrosPerMilli;
    return ms >= static_cast<int64_t>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

} // namespace

int WaitForReadiness(ReadinessEntry* entries, size_t count, int64_t timeoutUs) {
    std::vector<HANDLE> handles;
    for (size_t i = 0; i < count; ++i) {
        entries[i].readable = entries[i].writable = entries[i].hungUp = false;
        if (entries[i].fd >= 0 && entries[i].wantRead) {
            handles.push_back(HandleOf(entries[i].fd));
        }
    }
    if (handles.size() > MAXIMUM_WAIT_OBJECTS) {
        return -1;
    }
    if (handles.empty()) {
        // Nothing to wait for but the time, as with an empty poll.
        Sleep(Milliseconds(timeoutUs));
        return 0;
    }
    const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                                FALSE, Milliseconds(timeoutUs));
    if (result == WAIT_TIMEOUT) {
        return 0;
    }
    if (result == WAIT_FAILED) {
        return -1;
    }
    int ready = 0;
    for (size_t i = 0; i < count; ++i) {
        if (entries[i].fd >= 0 && entries[i].wantRead &&
            WaitForSingleObject(HandleOf(entries[i].fd), 0) == WAIT_OBJECT_0) {
            entries[i].readable = true;
            ++ready;
        }
    }
    return ready;
}
