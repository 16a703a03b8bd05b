// The send lock's order: takers get the lock in the order they asked, whoever lets it go, and
// the holder may take it again inside its own turn.
#include "serial/TurnLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr auto kGenerous = std::chrono::seconds(60);
constexpr auto kLookAgain = std::chrono::milliseconds(1);

// Waits until the lock has the given number of takers queued; false on time-out.
bool WaitForQueue(CTurnLock& lock, size_t waiting) {
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (lock.WaitingCount() != waiting) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(kLookAgain);
    }
    return true;
}

TEST(TurnLock, TakersAreServedInTheOrderTheyAsked) {
    constexpr size_t kTakers = 6;
    CTurnLock lock;
    std::mutex orderLock;
    std::vector<size_t> order;
    std::vector<std::thread> takers;
    lock.lock();
    for (size_t i = 0; i < kTakers; ++i) {
        takers.emplace_back([&, i] {
            std::lock_guard<CTurnLock> turn(lock);
            std::lock_guard<std::mutex> record(orderLock);
            order.push_back(i);
        });
        ASSERT_TRUE(WaitForQueue(lock, i + 1));
    }
    lock.unlock();
    for (std::thread& taker : takers) {
        taker.join();
    }
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(lock.WaitingCount(), 0u);
}

TEST(TurnLock, HolderTakesItAgainWithinItsTurnAndOthersWaitForTheLastRelease) {
    CTurnLock lock;
    bool otherHadIt = false;
    lock.lock();
    lock.lock();
    std::thread other([&] {
        std::lock_guard<CTurnLock> turn(lock);
        otherHadIt = true;
    });
    ASSERT_TRUE(WaitForQueue(lock, 1));
    lock.unlock();
    EXPECT_EQ(lock.WaitingCount(), 1u); // still held once
    lock.unlock();
    other.join();
    EXPECT_TRUE(otherHadIt);
}

} // namespace
