// CAppendFile: what it takes for a file and what it refuses (a link where the program names the
// file, anything that is no regular file, never waited on), and its writers' turns.
#include "platform/AppendFile.h"

#include "TempDirectory.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using AppendFile = TempDirectoryTest;
using Naming = CAppendFile::Naming;
using Turn = CAppendFile::Turn;

constexpr const char* kTargetText = "someone else's file\n";
constexpr uint32_t kShortWaitMs = 50;

// The open of each kind of file, for each naming: opened or refused, and why.
TEST_F(AppendFile, TakesRegularFilesAndLinksOnlyWhereTheUserNamedThem) {
    struct Case {
        const char* what;
        Naming naming;
        bool opened;
        const char* call; // null for a refusal of the file's own, where no call failed
        int error;
        const char* refusal; // null when the system's error is the reason
    };
    const Case cases[] = {
        {"new", Naming::Program, true, nullptr, 0, nullptr},
        {"regular", Naming::Program, true, nullptr, 0, nullptr},
        {"link-to-regular", Naming::Program, false, "open", ELOOP, CAppendFile::kLinkRefused},
        {"dangling-link", Naming::Program, false, "open", ELOOP, CAppendFile::kLinkRefused},
        // Nobody reads the FIFO: refused, not waited on.
        {"fifo", Naming::Program, false, "open", ENXIO, nullptr},
        {"read-fifo", Naming::Program, false, nullptr, EINVAL, CAppendFile::kNotRegularFile},
        {"directory", Naming::Program, false, "open", EISDIR, nullptr},
        {"new", Naming::User, true, nullptr, 0, nullptr},
        {"regular", Naming::User, true, nullptr, 0, nullptr},
        {"link-to-regular", Naming::User, true, nullptr, 0, nullptr},
        {"link-to-fifo", Naming::User, false, "open", ENXIO, nullptr},
        {"link-to-read-fifo", Naming::User, false, nullptr, EINVAL, CAppendFile::kNotRegularFile},
        {"link-to-directory", Naming::User, false, "open", EISDIR, nullptr},
    };
    Write("target", kTargetText);
    Write("regular", "");
    ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(PathOf("read-fifo").c_str(), 0600), 0);
    // A reader that never reads: a writer that took the FIFO would fill it and wait.
    const int reader = open(PathOf("read-fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(symlink(PathOf("read-fifo").c_str(), PathOf("link-to-read-fifo").c_str()), 0);
    ASSERT_EQ(mkdir(PathOf("directory").c_str(), 0700), 0);
    ASSERT_EQ(symlink(PathOf("target").c_str(), PathOf("link-to-regular").c_str()), 0);
    ASSERT_EQ(symlink(PathOf("gone").c_str(), PathOf("dangling-link").c_str()), 0);
    ASSERT_EQ(symlink(PathOf("fifo").c_str(), PathOf("link-to-fifo").c_str()), 0);
    ASSERT_EQ(symlink(PathOf("directory").c_str(), PathOf("link-to-directory").c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.naming == Naming::User ? " (user)" : " (program)"));
        CAppendFile file(c.naming);
        EXPECT_EQ(file.Open(PathOf(c.what)), c.opened);
        EXPECT_EQ(file.IsOpen(), c.opened);
        if (!c.opened) {
            EXPECT_STREQ(file.Failure().call != nullptr ? file.Failure().call : "(none)",
                         c.call != nullptr ? c.call : "(none)");
            EXPECT_EQ(file.Failure().code, c.error);
            EXPECT_STREQ(file.Refusal() != nullptr ? file.Refusal() : "(none)",
                         c.refusal != nullptr ? c.refusal : "(none)");
        }
        if (c.opened) {
            EXPECT_EQ(file.TakeTurn(kShortWaitMs), Turn::Taken);
            EXPECT_EQ(file.Append("x\n"), 2u);
        }
    }
    EXPECT_EQ(Read("target"), std::string(kTargetText) + "x\n")
        << "only the user's link leads here";
    EXPECT_FALSE(std::filesystem::exists(PathOf("gone"))) << "nothing made at a link's end";
    close(reader);
}

TEST_F(AppendFile, RotationRefusesALinkWhereTheOlderFileGoesAndLeavesItsTargetAlone) {
    Write("target", kTargetText);
    ASSERT_EQ(symlink(PathOf("target").c_str(), PathOf("trace.txt.1").c_str()), 0);
    for (Naming naming : {Naming::User, Naming::Program}) {
        CAppendFile file(naming);
        ASSERT_TRUE(file.Open(PathOf("trace.txt")));
        ASSERT_EQ(file.TakeTurn(kShortWaitMs), Turn::Taken);
        EXPECT_EQ(file.Rotate(".1", kShortWaitMs), Turn::Failed);
        ASSERT_NE(file.Refusal(), nullptr);
        EXPECT_STREQ(file.Refusal(), CAppendFile::kLinkRefused);
    }
    EXPECT_EQ(Read("target"), kTargetText);
    EXPECT_TRUE(std::filesystem::is_symlink(PathOf("trace.txt.1")));
}

// The user's link stays as the user made it, rotation after rotation: the file it leads to is
// rotated beside itself.
TEST_F(AppendFile, RotationKeepsTheUsersLinkAndRotatesWhatItLeadsTo) {
    ASSERT_EQ(mkdir(PathOf("elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink(PathOf("elsewhere/trace.txt").c_str(), PathOf("trace.txt").c_str()), 0);
    CAppendFile file(Naming::User);
    ASSERT_TRUE(file.Open(PathOf("trace.txt")));
    for (const char* text : {"first\n", "second\n"}) {
        ASSERT_EQ(file.TakeTurn(kShortWaitMs), Turn::Taken);
        EXPECT_EQ(file.Append(text), std::string(text).size());
        ASSERT_EQ(file.Rotate(".1", kShortWaitMs), Turn::Taken) << text;
    }
    EXPECT_EQ(file.Append("third\n"), 6u);
    file.Close();
    EXPECT_TRUE(std::filesystem::is_symlink(PathOf("trace.txt")));
    EXPECT_EQ(Read("trace.txt"), "third\n");
    EXPECT_EQ(Read("elsewhere/trace.txt.1"), "second\n");
    EXPECT_FALSE(std::filesystem::exists(PathOf("trace.txt.1")));
}

// The turn is a lock on the file: a holder elsewhere (here another open of the file, as
// another process's would be) keeps it for the whole wait, and it is had once let go.
TEST_F(AppendFile, TurnHeldElsewhereIsWaitedForOnlyUpToTheBound) {
    Write("trace.txt", "");
    const int other = open(PathOf("trace.txt").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    CAppendFile file(Naming::User);
    ASSERT_TRUE(file.Open(PathOf("trace.txt")));
    EXPECT_EQ(file.TakeTurn(kShortWaitMs), Turn::Busy);
    close(other);
    EXPECT_EQ(file.TakeTurn(kShortWaitMs), Turn::Taken);
}

// A writer that waited on a file another writer rotated away takes its turn at the new one,
// with the new one's size.
TEST_F(AppendFile, TurnAfterAnotherWritersRotationIsAtTheNewFile) {
    CAppendFile first(Naming::Program);
    CAppendFile second(Naming::Program);
    ASSERT_TRUE(first.Open(PathOf("trace.txt")));
    ASSERT_TRUE(second.Open(PathOf("trace.txt")));
    ASSERT_EQ(first.TakeTurn(kShortWaitMs), Turn::Taken);
    EXPECT_EQ(first.Append("old\n"), 4u);
    EXPECT_EQ(first.Rotate(".1", kShortWaitMs), Turn::Taken);
    EXPECT_EQ(first.Append("new\n"), 4u);
    first.Close();
    ASSERT_EQ(second.TakeTurn(kShortWaitMs), Turn::Taken);
    EXPECT_EQ(second.Size(), 4u);
    EXPECT_EQ(second.Append("more\n"), 5u);
    EXPECT_EQ(Read("trace.txt"), "new\nmore\n");
    EXPECT_EQ(Read("trace.txt.1"), "old\n");
}

} // namespace
