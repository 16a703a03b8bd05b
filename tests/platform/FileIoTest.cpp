// Bounded reads, atomic replacement and single-write appends.
#include "platform/FileIo.h"

#include "TempDirectory.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FileIo = TempDirectoryTest;

// Checks the file helpers on real files in the fixture's temporary directory, by their results,
// the content left on disk, the stamps and the permission bits. ModeOf returns 0 when stat fails,
// so a file that is not there cannot pass for one with mode 0600. Paths below a directory that
// does not exist provide the failing writes.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

TEST_F(FileIo, ReadFileBoundedTellsWholeFromCutAndMissingFromUnreadable) {
    struct Case {
        size_t fileBytes;
        size_t limit;
        FileReadResult result;
        size_t contentBytes;
    };
    // The edge is at the limit: 16 bytes with limit 16 are whole, while 17 are cut to the first
    // 16, so filling the limit must not by itself count as truncation.
    const Case cases[] = {
        {0, 16, FileReadResult::Whole, 0},
        {10, 16, FileReadResult::Whole, 10},
        {16, 16, FileReadResult::Whole, 16},
        {17, 16, FileReadResult::Truncated, 16},
        {100000, 16, FileReadResult::Truncated, 16},
        {100000, 200000, FileReadResult::Whole, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileBytes) + " bytes, limit " + std::to_string(c.limit));
        std::string data(c.fileBytes, '\0');
        for (size_t i = 0; i < data.size(); ++i) {
            // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so lost or
            // shifted data shows in the comparison.
            data[i] = static_cast<char>(i * 7);
        }
        Write("file", data);
        // Old text in the output must be replaced, not added to; the case of 0 bytes has to leave
        // it empty.
        std::string content = "stale";
        FileStamp stamp;
        EXPECT_EQ(ReadFileBounded(PathOf("file"), c.limit, content, stamp), c.result);
        EXPECT_EQ(content, data.substr(0, c.contentBytes));
        // The stamp holds the size of the file, not of the part read: 100000 even when only 16
        // bytes came back.
        EXPECT_EQ(stamp.size, c.fileBytes);
    }
    std::string content;
    FileStamp stamp;
    EXPECT_EQ(ReadFileBounded(PathOf("missing"), 16, content, stamp), FileReadResult::Missing);
    // A directory exists but has no content to read, so it must not be reported as missing.
    std::filesystem::create_directory(m_root / "directory");
    EXPECT_EQ(ReadFileBounded(PathOf("directory"), 16, content, stamp), FileReadResult::Failed);
}

TEST_F(FileIo, ReplaceFileAtomicallyLeavesOnlyTheNewFile) {
    ASSERT_TRUE(ReplaceFileAtomically(PathOf("store"), "first"));
    EXPECT_EQ(Read("store"), "first");
    EXPECT_EQ(ModeOf(PathOf("store")), 0600u);
    FileStamp before;
    ASSERT_TRUE(StatFile(PathOf("store"), before));

    // A leftover under the temporary name must neither block the next replacement nor remain after
    // it.
    Write("store.tmp", "leftover of a writer that was killed");
    ASSERT_TRUE(ReplaceFileAtomically(PathOf("store"), "second"));
    EXPECT_EQ(Read("store"), "second");
    EXPECT_FALSE(std::filesystem::exists(m_root / "store.tmp"));
    // The texts are 5 and 6 bytes long, so the stamps differ in size even if both writes fall on
    // the same clock tick.
    FileStamp after;
    ASSERT_TRUE(StatFile(PathOf("store"), after));
    EXPECT_NE(before, after) << "a replaced file is another version";

    // A failed replacement must not create the parent directory either.
    EXPECT_FALSE(ReplaceFileAtomically(PathOf("missing/store"), "x"));
    EXPECT_FALSE(std::filesystem::exists(m_root / "missing"));
}

TEST_F(FileIo, AppendInOneWriteAddsToTheEnd) {
    ASSERT_TRUE(AppendInOneWrite(PathOf("log"), "one\n"));
    ASSERT_TRUE(AppendInOneWrite(PathOf("log"), "two\n"));
    EXPECT_EQ(Read("log"), "one\ntwo\n");
    EXPECT_EQ(ModeOf(PathOf("log")), 0600u);
    EXPECT_FALSE(AppendInOneWrite(PathOf("missing/log"), "x"));
}

// The store's names are the program's: a link at a file it replaces, at the temporary it
// writes first, or at the log it appends to is refused, and nothing reaches the link's target.
TEST_F(FileIo, LinksWhereTheStoreNamesItsFilesAreRefused) {
    constexpr const char* kTarget = "someone else's file";
    Write("target", kTarget);
    const std::string target = PathOf("target");
    ASSERT_EQ(symlink(target.c_str(), PathOf("counters").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), PathOf("registry.tmp").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), PathOf("vex.log").c_str()), 0);
    for (const char* name : {"counters", "registry"}) {
        SystemFailure failure;
        EXPECT_FALSE(ReplaceFileAtomically(PathOf(name), "new content", &failure)) << name;
        EXPECT_EQ(failure.call, nullptr) << name << ": refused before any call";
        EXPECT_EQ(failure.code, ELOOP) << name;
    }
    EXPECT_FALSE(AppendInOneWrite(PathOf("vex.log"), "entry\n"));
    EXPECT_EQ(Read("target"), kTarget);
    for (const char* link : {"counters", "registry.tmp", "vex.log"}) {
        EXPECT_TRUE(std::filesystem::is_symlink(PathOf(link))) << link;
    }
}

TEST_F(FileIo, StatFileFailsForAMissingFile) {
    FileStamp stamp;
    EXPECT_FALSE(StatFile(PathOf("missing"), stamp));
}

} // namespace
