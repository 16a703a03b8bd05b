// The log: one whole line per entry, to $VEX_HOME/log/vex.log or standard error.
#include "StoreFixture.h"

#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Log = StoreTest;

// Logs through VexLogDump and compares the resulting lines in two places: the sink behind m_log
// and the file log/vex.log. MessageOf and ModuleOf take a line apart with one pattern, so each
// content check also checks the layout. Where entries should go to standard error,
// CStandardErrorCapture redirects it to a file for the duration. Two tests put their own sink in
// place of the fixture's and remove it before the data it points to goes away.
CModuleInfo NamedModule(const char16_t* name) {
    CModuleInfo info;
    CComBSTR text(name);
    VexInit(nullptr, text, &info);
    return info;
}

// "<date> <time>.<ms> [<thread>] <module>: <message>"
const std::regex
    kLinePattern(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[\d+\] (.*?): (.*)$)");

// The whole line must match, and the module part ends at the first ": ", so "VexRSMM: a: b" gives
// the message "a: b". A line that does not fit gives a marker text, which makes the comparison
// fail with a readable reason.
std::string MessageOf(const std::string& line) {
    std::smatch match;
    return std::regex_match(line, match, kLinePattern) ? match[2].str() : "<malformed line>";
}

std::string ModuleOf(const std::string& line) {
    std::smatch match;
    return std::regex_match(line, match, kLinePattern) ? match[1].str() : "<malformed line>";
}

// Redirects standard error to a file while it lives.
class CStandardErrorCapture {
public:
    explicit CStandardErrorCapture(const std::filesystem::path& path) : m_path(path) {
        // Text still buffered belongs to the old target and has to leave before the descriptor is
        // switched.
        fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, STDERR_FILENO);
        // Descriptor 2 now refers to the file too, so this one is no longer needed.
        close(file);
    }
    // Restores standard error even when a failed ASSERT leaves the test before Finish.
    ~CStandardErrorCapture() { Restore(); }

    // Ends the capture before reading, because Restore flushes what is still buffered into the
    // file.
    std::string Finish() {
        Restore();
        std::ifstream file(m_path);
        std::ostringstream content;
        content << file.rdbuf();
        return content.str();
    }

private:
    void Restore() {
        // Finish and the destructor both come here; the -1 set below makes the second call do
        // nothing.
        if (m_saved >= 0) {
            fflush(stderr);
            dup2(m_saved, STDERR_FILENO);
            close(m_saved);
            m_saved = -1;
        }
    }

    std::filesystem::path m_path;
    // A duplicate of the original standard error, or -1 once it has been put back.
    int m_saved = -1;
};

TEST_F(Log, TextEntryIsOneLineWithTimeThreadModuleAndTheTextAsItIs) {
    CModuleInfo info = NamedModule(u"VexRSMM");
    // Used as a printf format, this text would read arguments that were never passed, and %n would
    // write through them.
    VexLogDump(info, "Exception catched! %n%n%s%d");
    const std::vector<std::string> entries = m_log.Lines();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(ModuleOf(entries[0]), "VexRSMM");
    EXPECT_EQ(MessageOf(entries[0]), "Exception catched! %n%n%s%d") << "never used as a format";

    const std::vector<std::string> written = SplitLines(ReadStoreFile("log/vex.log"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], entries[0]) << "the sink gets the line as written";
}

// The result is padded to eight hex digits, so S_OK shows as 0x00000000. The context is unsigned
// decimal: 0xFFFFFFFF shows as 4294967295, not -1.
TEST_F(Log, ResultEntryShowsTheHResultInHexWithItsContext) {
    CModuleInfo info = NamedModule(u"VexRSMM");
    VexLogDump(info, static_cast<HRESULT>(0x8004360Eu), 7);
    VexLogDump(info, S_OK, 0xFFFFFFFFu);
    const std::vector<std::string> entries = m_log.Lines();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(MessageOf(entries[0]), "hr 0x8004360E context 7");
    EXPECT_EQ(MessageOf(entries[1]), "hr 0x00000000 context 4294967295");
}

TEST_F(Log, AModuleInfoThatVexInitDidNotFillStillLogs) {
    CModuleInfo empty;
    VexLogDump(empty, "Pure virtual function call!");
    // A null text must still produce an entry; what its message says is left open.
    VexLogDump(empty, nullptr);
    const std::vector<std::string> entries = m_log.Lines();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(ModuleOf(entries[0]), "?");
    EXPECT_EQ(MessageOf(entries[0]), "Pure virtual function call!");
    EXPECT_EQ(ModuleOf(entries[1]), "?");
}

// Each line-break character becomes one space, so \r\n leaves two between "second" and "third".
// The module name is treated the same way.
TEST_F(Log, LineBreaksInTheTextCannotSplitAnEntry) {
    CModuleInfo info = NamedModule(u"Two\nLines");
    VexLogDump(info, "first\nsecond\r\nthird");
    const std::vector<std::string> written = SplitLines(ReadStoreFile("log/vex.log"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(ModuleOf(written[0]), "Two Lines");
    EXPECT_EQ(MessageOf(written[0]), "first second  third");
}

TEST_F(Log, AnOverlongTextIsCutToOneBoundedLine) {
    CModuleInfo info = NamedModule(u"VexRSMM");
    // Two-byte characters, so a cut in the middle of one would show.
    std::string text;
    // Gives 5000 characters in 10000 bytes, well over the 4096 that the written line must stay
    // below.
    while (text.size() < 10000) {
        text += "\xC3\xA9";
    }
    VexLogDump(info, text.c_str());
    const std::vector<std::string> written = SplitLines(ReadStoreFile("log/vex.log"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_LT(written[0].size(), 4096u);
    const std::string message = MessageOf(written[0]);
    ASSERT_GE(message.size(), 3u);
    EXPECT_EQ(message.substr(message.size() - 3), "...");
    // Without the three dots an even number of bytes must remain; an odd one would mean half a
    // character was left at the cut.
    EXPECT_EQ((message.size() - 3) % 2, 0u) << "cut between characters";
}

TEST_F(Log, TheLogFileIsMadeInAPrivateStore) {
    CModuleInfo info = NamedModule(u"VexRSMM");
    VexLogDump(info, "first entry");
    VexLogDump(info, "second entry");
    struct stat store {};
    ASSERT_EQ(stat(Store().c_str(), &store), 0);
    // The mask drops the file-type bits, leaving the permissions: the owner may do everything,
    // group and others nothing.
    EXPECT_EQ(store.st_mode & 0777, 0700u);
    const std::vector<std::string> written = SplitLines(ReadStoreFile("log/vex.log"));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(MessageOf(written[1]), "second entry") << "entries are appended";
}

TEST_F(Log, VexLogStderrSendsEntriesToStandardErrorInstead) {
    setenv("VEX_LOG", "stderr", 1);
    CModuleInfo info = NamedModule(u"VexRSMM");
    // The capture file lies under Root(), outside the path checked below for a missing log file.
    CStandardErrorCapture capture(Root() / "stderr.txt");
    VexLogDump(info, "to standard error");
    const std::vector<std::string> lines = SplitLines(capture.Finish());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(MessageOf(lines[0]), "to standard error");
    EXPECT_FALSE(std::filesystem::exists(Store() / "log" / "vex.log"));
    EXPECT_EQ(m_log.Count(), 1u) << "the sink still gets the entry";
}

// With no store to write to, the entry must still appear once on standard error.
TEST_F(Log, AStoreThatCannotBeWrittenFallsBackToStandardError) {
    MakeStoreUnwritable();
    CModuleInfo info = NamedModule(u"VexRSMM");
    CStandardErrorCapture capture(Root() / "stderr.txt");
    VexLogDump(info, "not lost");
    const std::vector<std::string> lines = SplitLines(capture.Finish());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(MessageOf(lines[0]), "not lost");
}

constexpr int kThreads = 8;
constexpr int kEntriesEach = 200;
// Long enough to give a torn write a chance to show, yet below the length at which entries are
// cut.
constexpr size_t kTextBytes = 1500;

TEST_F(Log, EntriesOfManyThreadsNeverInterleave) {
    CModuleInfo info = NamedModule(u"VexRSMM");
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&info, t] {
            // Each thread repeats its own letter, A to H, so a foreign letter in a message reveals
            // mixing.
            const std::string text(kTextBytes, static_cast<char>('A' + t));
            for (int i = 0; i < kEntriesEach; ++i) {
                VexLogDump(info, text.c_str());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    // Expects 8 * 200 = 1600 lines, each one letter repeated 1500 times, and 200 per letter, so
    // lost and doubled entries show as well. The size is checked first, which also ensures that
    // message[0] exists.
    auto checkWhole = [](const std::vector<std::string>& lines) {
        ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEntriesEach));
        std::vector<int> perThread(kThreads, 0);
        for (const std::string& line : lines) {
            const std::string message = MessageOf(line);
            ASSERT_EQ(message.size(), kTextBytes) << line.substr(0, 80);
            ASSERT_EQ(message.find_first_not_of(message[0]), std::string::npos) << "mixed entry";
            ++perThread[message[0] - 'A'];
        }
        for (int count : perThread) {
            EXPECT_EQ(count, kEntriesEach);
        }
    };
    // The file and the sink are checked separately, since either could mix or lose entries by
    // itself.
    checkWhole(SplitLines(ReadStoreFile("log/vex.log")));
    checkWhole(m_log.Lines());
}

int CountEntry(void* context, const char*) {
    ++*static_cast<int*>(context);
    return 0;
}

TEST_F(Log, ASinkThatIsRemovedIsNoLongerCalled) {
    CModuleInfo info = NamedModule(u"VexRSMM");
    int count = 0;
    VexSetLogSink(&CountEntry, &count);
    VexLogDump(info, "to the sink");
    VexSetLogSink(nullptr, nullptr);
    VexLogDump(info, "to no sink");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(SplitLines(ReadStoreFile("log/vex.log")).size(), 2u) << "both are written";
}

int LogFromTheSink(void* context, const char* line) {
    auto* seen = static_cast<std::vector<std::string>*>(context);
    seen->emplace_back(line);
    if (seen->size() == 1) {
        CModuleInfo info;
        VexLogDump(info, "logged by the sink");
    }
    return 0;
}

// Calls VexLogDump from inside a sink call. If a lock that cannot be taken twice by one thread
// were held during that call, this test would hang. The outer line is stored before the nested
// call, which fixes the order checked below.
TEST_F(Log, ASinkMayLogItself) {
    std::vector<std::string> seen;
    VexSetLogSink(&LogFromTheSink, &seen);
    CModuleInfo info = NamedModule(u"VexRSMM");
    VexLogDump(info, "outer");
    VexSetLogSink(nullptr, nullptr);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(MessageOf(seen[0]), "outer");
    EXPECT_EQ(MessageOf(seen[1]), "logged by the sink");
}

} // namespace
