// The send lock's order: takers get the lock in the order they asked, whoever lets it go, and
// the holder may take it again inside its own turn.
#include "serial/TurnLock.h"

#include "support/JoiningThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr auto kGenerous = std::chrono::seconds(60);
constexpr auto kLookAgain = std::chrono::milliseconds(1);

// Waits until the lock has the given number of takers queued; false on time-out.
bool WaitForQueue(CTurnLock<int>& lock, size_t waiting) {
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
    CTurnLock<int> lock;
    std::mutex orderLock;
    std::vector<size_t> order;
    std::vector<std::thread> takers;
    lock.lock();
    for (size_t i = 0; i < kTakers; ++i) {
        takers.emplace_back([&, i] {
            std::lock_guard<CTurnLock<int>> turn(lock);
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

TEST(TurnLock, HolderSeesTheNoteOfTheTakerWhoseTurnComesNext) {
    CTurnLock<int> lock;
    const int firstNote = 1;
    const int secondNote = 2;
    const int* seenByFirst = nullptr;
    CJoiningThread noteless;
    CJoiningThread first;
    CJoiningThread second;
    // Let go before the takers are joined, also when an assertion ends the test.
    std::unique_lock<CTurnLock<int>> held(lock);
    EXPECT_EQ(lock.FirstWaitingNote(), nullptr);
    noteless = CJoiningThread([&] { std::lock_guard<CTurnLock<int>> turn(lock); });
    ASSERT_TRUE(WaitForQueue(lock, 1));
    EXPECT_EQ(lock.FirstWaitingNote(), nullptr) << "the first in line left none";
    first = CJoiningThread([&] {
        CTurnLock<int>::Hold turn(lock, &firstNote);
        seenByFirst = lock.FirstWaitingNote();
    });
    ASSERT_TRUE(WaitForQueue(lock, 2));
    second = CJoiningThread([&] { CTurnLock<int>::Hold turn(lock, &secondNote); });
    ASSERT_TRUE(WaitForQueue(lock, 3));
    EXPECT_EQ(lock.FirstWaitingNote(), nullptr);
    held.unlock();
    noteless.Join();
    first.Join();
    second.Join();
    EXPECT_EQ(seenByFirst, &secondNote) << "while the first noted taker held the lock";
}

TEST(TurnLock, HolderTakesItAgainWithinItsTurnAndOthersWaitForTheLastRelease) {
    CTurnLock<int> lock;
    bool otherHadIt = false;
    lock.lock();
    lock.lock();
    std::thread other([&] {
        std::lock_guard<CTurnLock<int>> turn(lock);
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
