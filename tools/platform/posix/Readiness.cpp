#include "tools/platform/Readiness.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>
#include <vector>

int WaitForReadiness(ReadinessEntry* entries, size_t count, int64_t timeoutUs) {
    std::vector<pollfd> polled(count);
    for (size_t i = 0; i < count; ++i) {
        const short events = static_cast<short>((entries[i].wantRead ? POLLIN : 0) |
                                                (entries[i].wantWrite ? POLLOUT : 0));
        polled[i] = pollfd{entries[i].fd, events, 0};
    }
    timespec limit{};
    timespec* limitPointer = nullptr;
    if (timeoutUs >= 0) {
        limit.tv_sec = static_cast<time_t>(timeoutUs / 1000000);
        limit.tv_nsec = static_cast<long>(timeoutUs % 1000000) * 1000L;
        limitPointer = &limit;
    }
    const int ready = ppoll(polled.data(), polled.size(), limitPointer, nullptr);
    if (ready < 0) {
        return errno == EINTR ? 0 : -1;
    }
    for (size_t i = 0; i < count; ++i) {
        const short got = polled[i].revents;
        entries[i].readable = (got & POLLIN) != 0;
        entries[i].writable = (got & POLLOUT) != 0;
        entries[i].hungUp = (got & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    return ready;
}

bool UseExactWaitTimes() {
    // The slack is in nanoseconds; 0 would mean the default again.
    constexpr unsigned long kSlackNs = 1;
    return prctl(PR_SET_TIMERSLACK, kSlackNs, 0, 0, 0) == 0;
}
