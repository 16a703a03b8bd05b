// What a port reports outside the link: the counter file of the store (its name, its text and
// how the reporter keeps it), and the wire trace (its lines, its size limit, and what happens
// when the writer falls behind). A slow disk cannot be made on demand, so a writer that falls
// behind is played by a queue that is filled while nobody writes it. The trace reader of the
// host program checks that traces shared by several writers stay readable.
#include "serial/LinkCounterReport.h"
#include "serial/PortReporter.h"
#include "serial/TraceSettings.h"
#include "serial/WireTrace.h"
#include "support/TempStore.h"
#include "support/WaitUntil.h"
#include "tools/vexhost/TraceDecoder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <thread>

namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The words of a trace line after its time stamp.
std::string WithoutStamp(const std::string& line) {
    return line.substr(line.find(' ') + 1);
}

TEST(LinkCounterReport, FilesAreNamedAfterTheirPort) {
    CTempStore store;
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"COM5", store.Path() + "/link/com5.counters"},
        {"COM255", store.Path() + "/link/com255.counters"},
        {"COM0", ""},
        {"COM256", ""},
        {"COM05", ""},
        {"LPT1", ""},
        {"COM5x", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LinkCounterFilePath(c.name), c.path) << c.name;
    }
}

TEST(LinkCounterReport, TextRoundTripsAndTheLogLineNamesEveryCounter) {
    LinkCounterReport report;
    report.port = "COM7";
    report.open = true;
    for (size_t i = 0; i < kLinkCounterCount; ++i) {
        report.values[i] = 1000 + i;
    }
    LinkCounterReport read;
    ASSERT_TRUE(ParseLinkCounterReport(FormatLinkCounterReport(report), read));
    EXPECT_EQ(read.port, "COM7");
    EXPECT_TRUE(read.open);
    EXPECT_EQ(read.values, report.values);

    const std::string line = LinkCountersLogLine("COM7", report.values);
    EXPECT_EQ(line.rfind("COM7 link counters:", 0), 0u) << line;
    for (size_t i = 0; i < kLinkCounterCount; ++i) {
        const std::string pair = std::string(" ") + LinkCounterName(static_cast<LinkCounter>(i)) +
                                 "=" + std::to_string(1000 + i);
        EXPECT_NE(line.find(pair), std::string::npos) << pair;
    }
}

TEST(LinkCounterReport, LogLineReadsBackWithOrWithoutTheLogsPrefix) {
    LinkCounterValues values{};
    for (size_t i = 0; i < kLinkCounterCount; ++i) {
        values[i] = 7 * i + 1;
    }
    const std::string line = LinkCountersLogLine("COM12", values);
    for (const std::string& logged :
         {line, "2026-01-02 03:04:05.678 [42] VexRSMM: " + line, line + " new-counter=3"}) {
        LinkCounterReport read;
        ASSERT_TRUE(ParseLinkCountersLogLine(logged, read)) << logged;
        EXPECT_EQ(read.port, "COM12");
        EXPECT_FALSE(read.open);
        EXPECT_EQ(read.values, values);
    }
    const char* const others[] = {
        "",
        "COM12 opened",
        "link counters: frames-sent=1",
        "LPT1 link counters: frames-sent=1",
        "COM12 link counters: frames-sent",
        "COM12 link counters: frames-sent=lots",
    };
    for (const char* other : others) {
        LinkCounterReport read;
        EXPECT_FALSE(ParseLinkCountersLogLine(other, read)) << other;
    }
}

TEST(LinkCounterReport, TextThatIsNoCounterFileIsRefused) {
    const char* const texts[] = {
        "",
        "port COM1\n",
        "state open\nframes-sent 1\n",
        "port COM1\nstate half\n",
        "port COM1\nstate open\nframes-sent lots\n",
    };
    for (const char* text : texts) {
        LinkCounterReport report;
        EXPECT_FALSE(ParseLinkCounterReport(text, report)) << text;
    }
    LinkCounterReport report;
    ASSERT_TRUE(
        ParseLinkCounterReport("port COM1\nstate closed\nnew-counter 5\nhang-ups 2\n", report));
    EXPECT_FALSE(report.open);
    EXPECT_EQ(report.values[static_cast<size_t>(LinkCounter::HangUps)], 2u);
}

TEST(PortReporter, CounterFileFollowsTheCountsAndEndsClosed) {
    CTempStore store;
    CLinkCounters counters;
    CPortReporter reporter;
    const std::string path = LinkCounterFilePath("COM3");
    auto fileSays = [&path](bool open, uint64_t framesSent) {
        LinkCounterReport report;
        return ParseLinkCounterReport(ReadWhole(path), report) && report.open == open &&
               report.values[static_cast<size_t>(LinkCounter::FramesSent)] == framesSent;
    };
    ASSERT_TRUE(reporter.Start("COM3", &counters, nullptr));
    EXPECT_TRUE(WaitUntil([&] { return fileSays(true, 0); }));
    counters.Add(LinkCounter::FramesSent, 4);
    EXPECT_TRUE(WaitUntil([&] { return fileSays(true, 4); }));
    counters.Add(LinkCounter::FramesSent);
    reporter.Stop();
    EXPECT_TRUE(fileSays(false, 5)) << ReadWhole(path);
    EXPECT_FALSE(reporter.IsRunning());
}

// The store refuses the file at the open (here a regular file stands where the counters'
// directory goes; on Windows a reader holding the file does it): the writer logs the refusal
// and tries again without waiting for a count, so the file still tells that the port is open.
TEST(PortReporter, ACounterFileTheStoreRefusedIsWrittenLater) {
    CTempStore store{StoreLog::InTheStore};
    CLinkCounters counters;
    CPortReporter reporter;
    const std::string directory = LinkCounterDirectory();
    std::ofstream(directory) << "in the way";
    ASSERT_TRUE(reporter.Start("COM3", &counters, nullptr));
    const std::string log = store.Path() + "/log/vex.log";
    const std::string refusal = "com3.counters: the store refused the link counters: mkdir failed: "
                                "error " +
                                std::to_string(EEXIST);
    ASSERT_TRUE(WaitUntil([&] { return ReadWhole(log).find(refusal) != std::string::npos; }))
        << ReadWhole(log);
    std::filesystem::remove(directory);
    const std::string path = LinkCounterFilePath("COM3");
    EXPECT_TRUE(WaitUntil([&] {
        LinkCounterReport report;
        return ParseLinkCounterReport(ReadWhole(path), report) && report.open;
    })) << ReadWhole(path);
    reporter.Stop();
}

constexpr const char* kTargetText = "someone else's file\n";

// The counter file's name is the module's: a link in its place is refused and logged, and its
// target is left as it was, however long the port stays open.
TEST(PortReporter, ALinkInPlaceOfTheCounterFileIsRefusedAndLogged) {
    CTempStore store{StoreLog::InTheStore};
    const std::string target = store.Path() + "/target";
    std::ofstream(target) << kTargetText;
    std::filesystem::create_directories(LinkCounterDirectory());
    const std::string path = LinkCounterFilePath("COM3");
    std::filesystem::create_symlink(target, path);
    CLinkCounters counters;
    CPortReporter reporter;
    ASSERT_TRUE(reporter.Start("COM3", &counters, nullptr));
    const std::string log = store.Path() + "/log/vex.log";
    EXPECT_TRUE(WaitUntil([&] {
        return ReadWhole(log).find("com3.counters: the store refused the link counters: error " +
                                   std::to_string(ELOOP) + ": Too many levels of symbolic links") !=
               std::string::npos;
    })) << ReadWhole(log);
    counters.Add(LinkCounter::FramesSent);
    reporter.Stop();
    EXPECT_EQ(ReadWhole(target), kTargetText);
    EXPECT_TRUE(std::filesystem::is_symlink(path));
}

// The older trace file's name is the module's, whoever named the trace: a link where the file
// would be rotated to is refused and logged, the trace ends there, and the link's target is
// left as it was.
TEST(PortReporter, ALinkWhereTheTraceRotatesToEndsTheTraceAndIsLogged) {
    CTempStore store{StoreLog::InTheStore};
    const std::string target = store.Path() + "/target";
    std::ofstream(target) << kTargetText;
    TraceSettings settings;
    settings.path = store.Path() + "/trace.txt";
    settings.limitBytes = 100;
    std::filesystem::create_symlink(target, settings.path + ".1");
    CWireTrace trace(settings);
    ASSERT_TRUE(trace.OpenFile());
    CPortReporter reporter;
    ASSERT_TRUE(reporter.Start("COM4", nullptr, &trace));
    const std::vector<uint8_t> chunk(40, 0xAB); // a line of about 100 bytes
    trace.Bytes(TraceKind::Sent, chunk.data(), chunk.size());
    trace.Bytes(TraceKind::Sent, chunk.data(), chunk.size());
    const std::string log = store.Path() + "/log/vex.log";
    EXPECT_TRUE(WaitUntil([&] {
        return ReadWhole(log).find("COM4 trace " + settings.path + ": it cannot be rotated to " +
                                   settings.path + ".1: " + CAppendFile::kLinkRefused +
                                   "; the port goes on without its trace") != std::string::npos;
    })) << ReadWhole(log);
    reporter.Stop();
    EXPECT_EQ(ReadWhole(target), kTargetText);
    EXPECT_EQ(Lines(ReadWhole(settings.path)).size(), 1u);
}

// The trace the registry turns on is at a name of the module's: a link there is refused at the
// open, while a link the user named is followed.
TEST(WireTrace, ALinkIsFollowedOnlyWhereTheUserNamedTheTrace) {
    CTempStore store;
    const std::string target = store.Path() + "/target";
    std::ofstream(target) << kTargetText;
    TraceSettings settings;
    settings.path = store.Path() + "/trace.txt";
    std::filesystem::create_symlink(target, settings.path);
    settings.naming = CAppendFile::Naming::Program;
    CWireTrace refused(settings);
    EXPECT_FALSE(refused.OpenFile());
    EXPECT_EQ(refused.FileProblem(), CAppendFile::kLinkRefused);
    EXPECT_EQ(ReadWhole(target), kTargetText);

    settings.naming = CAppendFile::Naming::User;
    CWireTrace followed(settings);
    ASSERT_TRUE(followed.OpenFile());
    followed.Note(TraceKind::Close, "");
    ASSERT_EQ(followed.WriteQueued(), TraceFlush::Written);
    EXPECT_EQ(Lines(ReadWhole(target)).size(), 2u);
}

// A file that takes only part of a write (here one that reached the process's file size
// limit, as a full disk would do): the records it did not take are counted as dropped, and the
// trace says so once the file takes records again.
TEST(WireTrace, RecordsTheFileDoesNotTakeAreCountedAndSaidLater) {
    CTempStore store;
    TraceSettings settings;
    settings.path = store.Path() + "/trace.txt";
    CWireTrace trace(settings);
    ASSERT_TRUE(trace.OpenFile());
    const std::vector<uint8_t> chunk(100, 0x55);
    trace.Bytes(TraceKind::Received, chunk.data(), chunk.size());
    ASSERT_EQ(trace.WriteQueued(), TraceFlush::Written);
    const uint64_t size = std::filesystem::file_size(settings.path);

    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before), 0);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit full{static_cast<rlim_t>(size + 50), limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    constexpr uint64_t kRefused = 3;
    for (uint64_t i = 0; i < kRefused; ++i) {
        trace.Bytes(TraceKind::Received, chunk.data(), chunk.size());
    }
    const TraceFlush refused = trace.WriteQueued();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    ASSERT_EQ(sigaction(SIGXFSZ, &before, nullptr), 0);
    EXPECT_EQ(refused, TraceFlush::NotTaken);
    EXPECT_EQ(trace.DroppedRecords(), kRefused);

    trace.Note(TraceKind::Close, "");
    ASSERT_EQ(trace.WriteQueued(), TraceFlush::Written);
    const std::vector<std::string> lines = Lines(ReadWhole(settings.path));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(WithoutStamp(lines[lines.size() - 2]), "close");
    EXPECT_EQ(WithoutStamp(lines.back()),
              "dropped " + std::to_string(kRefused) + " " + std::to_string(kRefused * 100));
    EXPECT_EQ(trace.DroppedRecords(), kRefused) << "said once, counted once";
}

// Tracing is chosen when the port opens: the environment first, then the registry.
TEST(TraceSettings, EnvironmentOrRegistryTurnTheTraceOnAndSetItsLimit) {
    struct Case {
        const char* trace;    // VEX_TRACE, null: unset
        const char* limit;    // VEX_TRACE_LIMIT, null: unset
        const char* registry; // the values under the configuration key
        std::string path;     // relative to the store; "-" for none
        uint64_t limitBytes;
    };
    const uint64_t kDefault = TraceSettings::kDefaultLimitBytes;
    const Case cases[] = {
        {nullptr, nullptr, "", "-", kDefault},
        {nullptr, nullptr, "\"Trace\"=dword:00000000\n", "-", kDefault},
        {nullptr, nullptr, "\"Trace\"=dword:00000001\n", "/log/trace-com12.txt", kDefault},
        {nullptr, nullptr, "\"Trace\"=dword:00000001\n\"TraceLimit\"=dword:00001000\n",
         "/log/trace-com12.txt", 4096},
        {"/t.txt", nullptr, "", "/t.txt", kDefault},
        {"/t.txt", "5000", "\"TraceLimit\"=dword:00001000\n", "/t.txt", 5000},
        {"/t.txt", "lots", "\"TraceLimit\"=dword:00001000\n", "/t.txt", 4096},
        {"/t.txt", "0", "", "/t.txt", kDefault},
    };
    for (const Case& c : cases) {
        CTempStore store;
        store.WriteFile("registry.reg",
                        std::string("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vex\\"
                                    "ServiceLayer\\Configurations]\n") +
                            c.registry);
        const std::string trace = c.trace != nullptr ? store.Path() + c.trace : "";
        if (c.trace != nullptr) {
            setenv("VEX_TRACE", trace.c_str(), 1);
        }
        if (c.limit != nullptr) {
            setenv("VEX_TRACE_LIMIT", c.limit, 1);
        }
        const TraceSettings settings = ReadTraceSettings("COM12");
        unsetenv("VEX_TRACE");
        unsetenv("VEX_TRACE_LIMIT");
        EXPECT_EQ(settings.path, c.path == "-" ? std::string() : store.Path() + c.path)
            << c.registry;
        if (!settings.path.empty()) {
            EXPECT_EQ(settings.limitBytes, c.limitBytes) << c.registry;
        }
    }
}

TEST(WireTrace, RecordsBecomeLinesInOrder) {
    CTempStore store;
    TraceSettings settings;
    settings.path = store.Path() + "/log/trace.txt";
    CWireTrace trace(settings);
    ASSERT_TRUE(trace.OpenFile());
    const uint8_t sent[] = {0x61, 0x74, 0x0d, 0xff};
    const uint8_t received[] = {0x1e, 0x10};
    trace.Note(TraceKind::Open, "COM2 /dev/pts/9 115200 8N1");
    trace.Bytes(TraceKind::Sent, sent, sizeof(sent));
    trace.Note(TraceKind::Baud, "19200");
    trace.Note(TraceKind::Cts, "off");
    trace.Bytes(TraceKind::Received, received, sizeof(received));
    trace.Note(TraceKind::Purge, "rx+tx");
    trace.Note(TraceKind::Close, "");
    ASSERT_EQ(trace.WriteQueued(), TraceFlush::Written);

    const std::vector<std::string> lines = Lines(ReadWhole(settings.path));
    const std::vector<std::string> expected = {"open COM2 /dev/pts/9 115200 8N1",
                                               "tx 61740dff",
                                               "baud 19200",
                                               "cts off",
                                               "rx 1e10",
                                               "purge rx+tx",
                                               "close"};
    ASSERT_EQ(lines.size(), expected.size());
    uint64_t previous = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(WithoutStamp(lines[i]), expected[i]);
        const uint64_t stamp = std::stoull(lines[i]);
        EXPECT_GE(stamp, previous) << lines[i];
        previous = stamp;
    }
}

TEST(WireTrace, WriterThatFallsBehindDropsAndCountsWithoutWaiting) {
    CTempStore store;
    TraceSettings settings;
    settings.path = store.Path() + "/trace.txt";
    settings.queueBytes = 1000;
    CWireTrace trace(settings);
    ASSERT_TRUE(trace.OpenFile());
    const std::vector<uint8_t> chunk(100, 0x55);
    constexpr size_t kRecords = 50;
    for (size_t i = 0; i < kRecords; ++i) {
        trace.Bytes(TraceKind::Received, chunk.data(), chunk.size());
    }
    const uint64_t dropped = trace.DroppedRecords();
    EXPECT_GT(dropped, 0u);
    ASSERT_EQ(trace.WriteQueued(), TraceFlush::Written);

    const std::vector<std::string> lines = Lines(ReadWhole(settings.path));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.size(), kRecords - dropped + 1);
    EXPECT_EQ(WithoutStamp(lines.back()),
              "dropped " + std::to_string(dropped) + " " + std::to_string(dropped * chunk.size()));
    // Once written, the queue has room again and nothing more is dropped.
    trace.Bytes(TraceKind::Sent, chunk.data(), chunk.size());
    ASSERT_EQ(trace.WriteQueued(), TraceFlush::Written);
    EXPECT_EQ(trace.DroppedRecords(), dropped);
    EXPECT_EQ(Lines(ReadWhole(settings.path)).size(), lines.size() + 1);
}

TEST(WireTrace, FileAtItsLimitRotatesToOneOlderFile) {
    CTempStore store;
    TraceSettings settings;
    settings.path = store.Path() + "/trace.txt";
    settings.limitBytes = 300;
    CWireTrace trace(settings);
    ASSERT_TRUE(trace.OpenFile());
    const std::vector<uint8_t> chunk(40, 0xAB); // a line of about 100 bytes
    for (int round = 0; round < 10; ++round) {
        trace.Bytes(TraceKind::Sent, chunk.data(), chunk.size());
        ASSERT_EQ(trace.WriteQueued(), TraceFlush::Written);
        EXPECT_LE(std::filesystem::file_size(settings.path), settings.limitBytes) << round;
    }
    EXPECT_TRUE(std::filesystem::exists(settings.path + ".1"));
    EXPECT_LE(std::filesystem::file_size(settings.path + ".1"), settings.limitBytes);
    EXPECT_FALSE(std::filesystem::exists(settings.path + ".2"));
    const size_t lines =
        Lines(ReadWhole(settings.path)).size() + Lines(ReadWhole(settings.path + ".1")).size();
    EXPECT_GE(lines, 3u);
}

// Two ports tracing to one file, each with its own writer on its own thread: each locks the
// file itself as another process would, so this is the case of two processes as well. Together
// they write more than the limit and less than twice it, so the file rotates exactly once.
TEST(WireTrace, WritersSharingAFileRotateItOnceAndLoseNoRecord) {
    CTempStore store;
    TraceSettings settings;
    settings.path = store.Path() + "/trace.txt";
    settings.limitBytes = 24000;
    constexpr uint8_t kWriters = 2;
    constexpr uint32_t kRecordsEach = 400; // lines of about 50 bytes: 40000 bytes in all
    std::vector<std::thread> writers;
    for (uint8_t writer = 0; writer < kWriters; ++writer) {
        writers.emplace_back([&settings, writer] {
            CWireTrace trace(settings);
            ASSERT_TRUE(trace.OpenFile());
            for (uint32_t sequence = 0; sequence < kRecordsEach; ++sequence) {
                uint8_t record[16] = {writer};
                std::memcpy(record + 1, &sequence, sizeof(sequence));
                trace.Bytes(TraceKind::Sent, record, sizeof(record));
                ASSERT_EQ(trace.WriteQueued(), TraceFlush::Written);
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }

    EXPECT_FALSE(std::filesystem::exists(settings.path + ".2"));
    EXPECT_FALSE(std::filesystem::exists(settings.path + ".lock")) << "no lock file is left";
    std::vector<std::string> lines;
    for (const std::string& path : {settings.path + ".1", settings.path}) {
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_LE(std::filesystem::file_size(path), settings.limitBytes) << path;
        const std::vector<std::string> part = Lines(ReadWhole(path));
        lines.insert(lines.end(), part.begin(), part.end());
    }
    // Every record once, whole and in its writer's order, and every line one the host
    // program's trace reader takes.
    CTraceDecoder decoder;
    uint32_t next[kWriters] = {};
    for (const std::string& line : lines) {
        EXPECT_EQ(decoder.Feed(line).find("trace line"), std::string::npos) << line;
        const std::string words = WithoutStamp(line);
        ASSERT_EQ(words.size(), 3 + 2 * 16) << line;
        const uint8_t writer = static_cast<uint8_t>(std::stoul(words.substr(3, 2), nullptr, 16));
        ASSERT_LT(writer, kWriters) << line;
        uint32_t sequence = 0;
        for (size_t i = 0; i < sizeof(sequence); ++i) {
            sequence |= static_cast<uint32_t>(std::stoul(words.substr(5 + 2 * i, 2), nullptr, 16))
                        << (8 * i);
        }
        EXPECT_EQ(sequence, next[writer]) << line;
        next[writer] = sequence + 1;
    }
    for (uint32_t count : next) {
        EXPECT_EQ(count, kRecordsEach);
    }
}

TEST(PortReporter, WritesTheTraceWhileRunningAndTheRestAtStop) {
    CTempStore store;
    TraceSettings settings;
    settings.path = store.Path() + "/trace.txt";
    CWireTrace trace(settings);
    ASSERT_TRUE(trace.OpenFile());
    CPortReporter reporter;
    ASSERT_TRUE(reporter.Start("COM4", nullptr, &trace));
    trace.Note(TraceKind::Baud, "19200");
    EXPECT_TRUE(WaitUntil([&] { return Lines(ReadWhole(settings.path)).size() == 1; }));
    trace.Note(TraceKind::Close, "");
    reporter.Stop();
    const std::vector<std::string> lines = Lines(ReadWhole(settings.path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(WithoutStamp(lines[1]), "close");
    EXPECT_FALSE(std::filesystem::exists(LinkCounterFilePath("COM4")));
}

} // namespace
