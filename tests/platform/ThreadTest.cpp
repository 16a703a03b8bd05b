// CThread: one owner starts and joins its worker.
#include "platform/Thread.h"
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// Checks how a thread object starts, refuses, times out, joins and is destroyed. Most bodies wait
// on an event, so the test decides how long they run, and this long limit only bounds a wait that
// goes wrong.
constexpr uint32_t kGenerousMs = 10000;

TEST(Thread, RunsTheBodyAndJoins) {
    CThread thread;
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(thread.Join(0)) << "nothing to join";
    std::atomic<bool> ran{false};
    ASSERT_TRUE(thread.Start([&ran] { ran = true; }));
    ASSERT_TRUE(thread.Join(kGenerousMs));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(thread.IsRunning());
}

TEST(Thread, ASecondStartIsRefusedUntilTheFirstIsJoined) {
    CThread thread;
    CEvent release;
    std::atomic<int> runs{0};
    auto body = [&] {
        WaitForEvent(release, kGenerousMs);
        ++runs;
    };
    ASSERT_TRUE(thread.Start(body));
    EXPECT_FALSE(thread.Start(body));
    release.Set();
    ASSERT_TRUE(thread.Join(kGenerousMs));
    ASSERT_TRUE(thread.Start(body)) << "a joined thread object can start again";
    ASSERT_TRUE(thread.Join(kGenerousMs));
    // The two accepted starts add up to 2; a 3 would mean that the refused one had run its body as
    // well.
    EXPECT_EQ(runs, 2);
}

TEST(Thread, JoinTimesOutWhileTheBodyRunsAndLeavesItRunning) {
    CThread thread;
    CEvent release;
    ASSERT_TRUE(thread.Start([&release] { WaitForEvent(release, kGenerousMs); }));
    EXPECT_FALSE(thread.Join(20));
    EXPECT_TRUE(thread.IsRunning());
    release.Set();
    EXPECT_TRUE(thread.Join(kGenerousMs));
}

TEST(Thread, TheThreadCannotJoinItself) {
    CThread thread;
    // The initial -1 tells a body that never stored a result from a refused join, which stores 0.
    std::atomic<int> selfJoin{-1};
    CEvent started;
    ASSERT_TRUE(thread.Start([&] {
        // Holds the body back until Start has returned on the test's thread, so the self-join does
        // not overlap it.
        WaitForEvent(started, kGenerousMs);
        selfJoin = thread.Join(0) ? 1 : 0;
    }));
    started.Set();
    ASSERT_TRUE(thread.Join(kGenerousMs));
    EXPECT_EQ(selfJoin, 0);
}

TEST(Thread, DestructionJoinsARunningThread) {
    std::atomic<bool> finished{false};
    CEvent release;
    {
        CThread thread;
        ASSERT_TRUE(thread.Start([&] {
            // Nothing sets this event, so the body lasts about 30 ms and the destructor normally
            // meets it still running.
            WaitForEvent(release, 30);
            finished = true;
        }));
    }
    EXPECT_TRUE(finished);
}

// The last reference to an owner can be dropped on the owner's own worker thread.
TEST(Thread, AThreadMayDestroyItsOwnThreadObject) {
    auto* thread = new CThread;
    // Shared with the thread, which may still be inside Set when the test ends.
    auto go = std::make_shared<CEvent>();
    auto done = std::make_shared<CEvent>();
    ASSERT_TRUE(thread->Start([thread, go, done] {
        WaitForEvent(*go, kGenerousMs);
        // The body owns the object from here on, so the test must not touch it after setting go.
        delete thread;
        done->Set();
    }));
    go->Set();
    EXPECT_TRUE(WaitForEvent(*done, kGenerousMs));
}

} // namespace
