// CProcessor: threads kept to one processor run there and nowhere else.
#include "platform/Processor.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

constexpr uint32_t kGenerousMs = 10000;
// Enough turns for the system to have moved a thread that was free to move.
constexpr int kTurns = 200;

// Counts the turns, each after giving the processor up, on which the thread ran elsewhere.
int TurnsAwayFrom(const CProcessor& processor) {
    int away = 0;
    for (int turn = 0; turn < kTurns; ++turn) {
        std::this_thread::yield();
        away += CProcessor::OfCallingThread() != processor ? 1 : 0;
    }
    return away;
}

TEST(Processor, ThreadsKeptToTheOpenersProcessorRunOnlyThere) {
    const CProcessor opener = CProcessor::OfCallingThread();
    ASSERT_NE(opener, CProcessor()) << "this system tells each thread its processor";
    int away[2] = {-1, -1};
    CThread threads[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(threads[i].Start([&opener, &away, i] {
            opener.KeepCallingThread();
            away[i] = TurnsAwayFrom(opener);
        }));
    }
    for (CThread& thread : threads) {
        ASSERT_TRUE(thread.Join(kGenerousMs));
    }
    EXPECT_EQ(away[0], 0);
    EXPECT_EQ(away[1], 0);
}

} // namespace
