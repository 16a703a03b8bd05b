#include "support/ProcessThreads.h"

#include <chrono>
#include <dirent.h>
#include <thread>

namespace {

// How often the thread list is read again while a test waits for threads to end.
constexpr auto kThreadListPoll = std::chrono::milliseconds(10);

} // namespace

size_t ProcessThreadCount() {
    size_t count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return 0;
    }
    while (const dirent* entry = readdir(tasks)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(tasks);
    return count;
}

bool WaitForThreadCountAtMost(size_t count, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ProcessThreadCount() > count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kThreadListPoll);
    }
    return true;
}
