// Waiting for a condition that another thread or process brings about and that no event
// announces: the condition is polled in short steps until it holds or the time-out ends. The
// default time-out is generous, so that only a condition that never comes fails on a loaded
// machine.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

constexpr uint32_t kWaitUntilDefaultMs = 20000;
constexpr std::chrono::milliseconds kWaitUntilDefaultStep{2};

// True as soon as condition() holds; false once the time-out has passed without it. A condition
// that is costly to look at (a file read again) takes a longer step.
template <class Condition>
bool WaitUntil(Condition condition, uint32_t timeoutMs = kWaitUntilDefaultMs,
               std::chrono::milliseconds step = kWaitUntilDefaultStep) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}
