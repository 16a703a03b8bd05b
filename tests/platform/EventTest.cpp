// Manual-reset events, WaitForAny and PauseUnless.
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// Exercises waits on events that stay set until they are reset. WaitForAny answers with the index
// of a set event or WAIT_TIMEOUT, and PauseUnless answers true only when its whole time has
// passed. Waits that an event should end get this long limit, so a slow machine does not fail
// them, while waits meant to run out use short ones.
constexpr uint32_t kGenerousMs = 10000;

using Clock = std::chrono::steady_clock;

// The cast cuts off fractions, so 49.9 ms counts as 49 and fails a lower bound of 50.
long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(WaitForAny, TheFirstListedOfSeveralSetEventsWins) {
    CEvent first, second, third;
    // The third event is set before the second, so the answer 1 shows that the place in the list
    // decides, not the order of setting.
    third.Set();
    second.Set();
    EXPECT_EQ(WaitForAny({&first, &second, &third}, 0), 1u);
    first.Set();
    EXPECT_EQ(WaitForAny({&first, &second, &third}, kGenerousMs), 0u);
}

TEST(WaitForAny, TimesOutWhenNothingIsSetAndNotBefore) {
    CEvent first, second;
    EXPECT_EQ(WaitForAny({&first, &second}, 0), WAIT_TIMEOUT) << "zero only looks";
    // Only a lower bound is checked, since a busy machine can stretch a wait.
    const auto start = Clock::now();
    EXPECT_EQ(WaitForAny({&first, &second}, 50), WAIT_TIMEOUT);
    EXPECT_GE(MillisecondsSince(start), 50);
}

TEST(WaitForAny, ASetFromAnotherThreadWakesTheWaiter) {
    CEvent idle, wake;
    std::thread setter([&wake] {
        // The delay gives the waiter time to block first; should it come later, the event is still
        // set and the result is the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        wake.Set();
    });
    EXPECT_EQ(WaitForAny({&idle, &wake}, kGenerousMs), 1u);
    setter.join();
}

TEST(WaitForAny, OneSetWakesEveryWaiter) {
    constexpr int kWaiters = 4;
    CEvent event;
    // Starting from WAIT_TIMEOUT makes a waiter that stores nothing fail. Each thread writes its
    // own element, and the results are read only after the joins, so no lock is needed.
    std::vector<uint32_t> results(kWaiters, WAIT_TIMEOUT);
    std::vector<std::thread> waiters;
    waiters.reserve(kWaiters);
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back(
            [&event, &results, i] { results[i] = WaitForAny({&event}, kGenerousMs); });
    }
    // Some waiters may not be waiting yet; they still succeed because the event stays set.
    event.Set();
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    for (uint32_t result : results) {
        EXPECT_EQ(result, 0u);
    }
}

TEST(WaitForAny, ASetEventStaysSetUntilReset) {
    CEvent event;
    EXPECT_FALSE(event.IsSet()) << "created non-signalled";
    event.Set();
    EXPECT_EQ(WaitForAny({&event}, 0), 0u);
    EXPECT_EQ(WaitForAny({&event}, 0), 0u) << "a wait does not reset it";
    EXPECT_TRUE(WaitForEvent(event, 0));
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_EQ(WaitForAny({&event}, 0), WAIT_TIMEOUT);
}

TEST(WaitForAny, NullEntriesAreNeverSet) {
    CEvent event;
    event.Set();
    // A null entry keeps its place in the list, so the set event is number 1.
    EXPECT_EQ(WaitForAny({nullptr, &event}, 0), 1u);
    EXPECT_EQ(WaitForAny({nullptr, nullptr}, 20), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForAny(nullptr, 0, 20), WAIT_TIMEOUT) << "an empty list only times out";
}

TEST(PauseUnless, RunsItsFullLengthWithoutAStop) {
    CEvent stop;
    const auto start = Clock::now();
    EXPECT_TRUE(PauseUnless(&stop, 30));
    EXPECT_GE(MillisecondsSince(start), 30);
    EXPECT_TRUE(PauseUnless(nullptr, 10)) << "a null stop pauses the whole time";
}

TEST(PauseUnless, EndsEarlyWhenStopIsSet) {
    CEvent stop;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.Set();
    });
    // No time is measured here: false already means that the stop, not the limit, ended the pause.
    EXPECT_FALSE(PauseUnless(&stop, kGenerousMs));
    stopper.join();
    EXPECT_FALSE(PauseUnless(&stop, kGenerousMs)) << "a stop already set ends it at once";
}

} // namespace
