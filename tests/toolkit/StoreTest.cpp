// The store as a whole: where it is, how it is made, and that concurrent or killed writers
// never lose or corrupt what it holds.
#include "StoreFixture.h"

#include "vexrsmm/OleRuntime.h"

#include <random>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Tests the store by way of custom data items, with Add for one write and Get for one read. The
// tests look at where the directory is made and with which rights, then at what survives a
// leftover temporary file, threads, processes and killed writers. Concurrent writers use item
// names of their own and values computed from writer and index, so a lost or mixed-up write shows
// when everything is read back after they have ended.
constexpr GUID kItem = {
    0x9CE212C0, 0x9E35, 0x4400, {0xB7, 0x1D, 0x1A, 0xD5, 0x29, 0x7D, 0x86, 0x5E}};

using VexStore = StoreTest;

int32_t Add(const std::string& name, uint32_t value) {
    VEX_CUSTOM_DATA data{};
    data.Size = sizeof(VEX_CUSTOM_DATA);
    CComBSTR wide(name.c_str());
    // Borrowed from wide, which frees the string on return, so data must not outlive this
    // function.
    data.Name = wide.m_str;
    data.Value = value;
    return VexAddCustomDataItem(kItem, &data);
}

// The stored value, or nothing when the item cannot be read.
std::optional<uint32_t> Get(const std::string& name) {
    VEX_CUSTOM_DATA data{};
    data.Size = sizeof(VEX_CUSTOM_DATA);
    CComBSTR wide(name.c_str());
    // Any failure gives nullopt, so a missing item and an unreadable file look alike here; where
    // that matters, the tests check the log as well.
    if (VexGetCustomDataItem(kItem, wide, &data) < 0) {
        return std::nullopt;
    }
    return data.Value;
}

std::string ItemName(int writer, int index) {
    return "writer" + std::to_string(writer) + "-item" + std::to_string(index);
}

TEST_F(VexStore, IsMadeWithItsParentsOnTheFirstWriteWithMode0700) {
    const std::filesystem::path nested = Root() / "a" / "b" / "vex";
    setenv("VEX_HOME", nested.c_str(), 1);
    EXPECT_FALSE(Get("UserPort"));
    EXPECT_FALSE(std::filesystem::exists(nested)) << "a read makes nothing";
    ASSERT_GE(Add("UserPort", 4), 0);
    struct stat info {};
    ASSERT_EQ(stat(nested.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((nested / "customdata.txt").c_str(), &info), 0);
    // No bit for group or others may be set: 0600 passes, while 0640 leaves 0040 and fails.
    EXPECT_EQ(info.st_mode & 0077, 0u) << "the store's files are private too";
}

TEST_F(VexStore, WithoutVexHomeItLivesInTheConfigDirectory) {
    unsetenv("VEX_HOME");
    setenv("XDG_CONFIG_HOME", (Root() / "config").c_str(), 1);
    ASSERT_GE(Add("UserPort", 4), 0);
    EXPECT_TRUE(std::filesystem::exists(Root() / "config" / "vex" / "customdata.txt"));

    // With both variables gone, the location falls back to .config below HOME.
    unsetenv("XDG_CONFIG_HOME");
    const char* const home = std::getenv("HOME");
    // Copied at once, because the setenv that follows may invalidate the pointer getenv returned.
    const std::string savedHome = home != nullptr ? home : "";
    setenv("HOME", (Root() / "home").c_str(), 1);
    ASSERT_GE(Add("UserPort", 5), 0);
    setenv("HOME", savedHome.c_str(), 1);
    EXPECT_TRUE(std::filesystem::exists(Root() / "home" / ".config" / "vex" / "customdata.txt"));
}

TEST_F(VexStore, ALeftoverTemporaryFileOfAKilledWriterChangesNothing) {
    ASSERT_GE(Add("UserPort", 4), 0);
    const std::string before = ReadStoreFile("customdata.txt");
    // What a writer killed between its write and its rename leaves behind.
    WriteStoreFile("customdata.txt.tmp", "{9CE212C0-9E35-4400-B71D-1AD5297D865E}\t0000");
    EXPECT_EQ(Get("UserPort"), 4u);
    EXPECT_EQ(ReadStoreFile("customdata.txt"), before);
    // The next write must neither take over the leftover's cut-off record nor stumble over it, and
    // once it is done the temporary file is gone.
    ASSERT_GE(Add("Speed", 5), 0);
    EXPECT_EQ(Get("UserPort"), 4u);
    EXPECT_EQ(Get("Speed"), 5u);
    EXPECT_FALSE(std::filesystem::exists(Store() / "customdata.txt.tmp"));
    EXPECT_EQ(m_log.Count(), 0u);
}

TEST_F(VexStore, ThreadsWritingAtOnceLoseNothing) {
    constexpr int kWriters = 4;
    constexpr int kItemsEach = 40;
    std::vector<std::thread> writers;
    writers.reserve(kWriters);
    std::vector<int> failures(kWriters, 0);
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([w, &failures] {
            for (int i = 0; i < kItemsEach; ++i) {
                // The comparison adds 1 for each failed call. Each thread touches only its own
                // element, so the counters need no lock. Writer 2 stores 2005 for item 5; with
                // fewer than 1000 items each, no two writers share a value.
                failures[w] += Add(ItemName(w, i), static_cast<uint32_t>(w * 1000 + i)) < 0;
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(failures[w], 0);
        for (int i = 0; i < kItemsEach; ++i) {
            EXPECT_EQ(Get(ItemName(w, i)), static_cast<uint32_t>(w * 1000 + i)) << ItemName(w, i);
        }
    }
    EXPECT_EQ(m_log.Count(), 0u);
}

TEST_F(VexStore, ProcessesWritingAtOnceLoseNothing) {
    constexpr int kWriters = 3;
    constexpr int kItemsEach = 30;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            for (int i = 0; i < kItemsEach; ++i) {
                failures += Add(ItemName(w, i), static_cast<uint32_t>(w * 1000 + i)) < 0;
            }
            // _exit ends the child without running the fixture's TearDown, which would delete the
            // store under its siblings. The exit status is how its failures reach the parent.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child ended by a signal has no valid exit status, hence the check with WIFEXITED
        // first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kItemsEach; ++i) {
            EXPECT_EQ(Get(ItemName(w, i)), static_cast<uint32_t>(w * 1000 + i)) << ItemName(w, i);
        }
    }
}

// A writer process is killed at random points, over and over: after every kill the store must
// read whole, keep everything that was stored before, and take the next write at once (the
// dead writer's lock is gone).
TEST_F(VexStore, AWriterKilledAtRandomPointsNeverCorruptsTheStore) {
    constexpr int kKills = 40;
    constexpr int kMaxRunMicroseconds = 20000;
    ASSERT_GE(Add("anchor", 42), 0);
    // The fixed seed repeats the waiting times, but where in a write the child is hit still
    // depends on scheduling.
    std::mt19937 random(20261222);
    for (int kill = 0; kill < kKills; ++kill) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (uint32_t i = 0;; ++i) {
                // Goes round eight names, so the file stays small while it is rewritten until the
                // kill; nothing else ends this loop.
                Add(ItemName(kill, static_cast<int>(i % 8)), i);
            }
        }
        // Waits 0 to 19999 microseconds, so a child may die before its first write. The call after
        // it is written ::kill because the loop variable hides the function's name.
        usleep(static_cast<useconds_t>(random() % kMaxRunMicroseconds));
        ::kill(child, SIGKILL);
        int status = 0;
        // Once the child has been waited for, its locks are released and no write of its can
        // follow the checks.
        ASSERT_EQ(waitpid(child, &status, 0), child);

        ASSERT_EQ(Get("anchor"), 42u) << "kill " << kill;
        ASSERT_EQ(m_log.Count(), 0u) << "kill " << kill << ": " << m_log.Lines().front();
        const std::string name = "parent-" + std::to_string(kill);
        ASSERT_GE(Add(name, static_cast<uint32_t>(kill)), 0);
        ASSERT_EQ(Get(name), static_cast<uint32_t>(kill));
    }
    // Each of these was read back only right after it was written; this pass shows that no later
    // kill took one away.
    for (int kill = 0; kill < kKills; ++kill) {
        EXPECT_EQ(Get("parent-" + std::to_string(kill)), static_cast<uint32_t>(kill));
    }
}

} // namespace
