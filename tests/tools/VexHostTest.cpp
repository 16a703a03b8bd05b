// The host program vexhost, run as its own process against the built module: its commands'
// exit codes and messages, the COM port mappings it makes, the port checks it does before the
// module may open a port, and the whole path against the phone simulator.
#include "HostRun.h"
#include "platform/ComPortNames.h"
#include "platform/SerialDevice.h"
#include "support/PhoneProcess.h"
#include "support/ProgramRun.h"
#include "support/TempStore.h"
#include "tools/platform/posix/PseudoTerminal.h"
#include "tools/platform/posix/SymbolicLink.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace hostrun;

constexpr uint32_t kDemoMs = 90000;

// The lines of text that contain part, in order.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(start, end - start);
        if (Contains(line, part)) {
            lines.push_back(line);
        }
        start = end + 1;
    }
    return lines;
}

// Each part after the previous one; the first one that is missing from there on, or "".
std::string FirstMissingInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& part : parts) {
        const size_t found = text.find(part, at);
        if (found == std::string::npos) {
            return part;
        }
        at = found + part.size();
    }
    return std::string();
}

// The pieces of text between the separators.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t found; (found = text.find(separator, start)) != std::string::npos;) {
        pieces.push_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

TEST(VexHostCommandLine, EveryCommandHasHelpAndTheOverviewNamesTheExitCodes) {
    CTempStore store;
    const ProgramRun overview = RunHost({"--help"});
    EXPECT_EQ(overview.exitCode, kExitOk) << Describe(overview);
    for (const char* part :
         {"  0 ", "  1 ", "  2 ", "  3 ", "no such port", "port busy", "bad hex"}) {
        EXPECT_TRUE(Contains(overview.output, part)) << part << "\n" << overview.output;
    }
    for (const char* command : {"watch", "list", "send", "port", "ports", "map", "unmap", "maps",
                                "register", "unregister", "demo", "stats", "trace"}) {
        const ProgramRun help = RunHost({command, "--help"});
        EXPECT_EQ(help.exitCode, kExitOk) << command << "\n" << Describe(help);
        EXPECT_TRUE(Contains(help.output, std::string("vexhost ") + command)) << help.output;
        EXPECT_TRUE(Contains(help.output, "Exit status")) << help.output;
    }
}

TEST(VexHostCommandLine, BadInputIsAUsageErrorBeforeAnythingHappens) {
    CTempStore store;
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"send", "1E", "0G", "10"}, "bad hex"},
        {{"send", "1E0"}, "bad hex"},
        {{"send", "--type", "4"}, "bad hex"},
        {{"send", "--type", "44", "--body", "01:0"}, "bad hex"},
        {{"send", "1E", "00", "10", "44", "00", "02", "01"}, "bad message"},
        {{"send", "1E", "00", "10"}, "bad message"},
        {{"send"}, "needs a message"},
        {{"port", "256"}, "out of range"},
        {{"port", "-1"}, "not a number"},
        {{"list", "--port", "0"}, "out of range"},
        {{"send", "1E0010440000", "--port", "256"}, "out of range"},
        {{"map", "0", "/dev/null"}, "out of range"},
        {{"map", "256", "/dev/null"}, "out of range"},
        {{"unmap", "x"}, "not a number"},
        {{"watch", "--for", "soon"}, "not a number"},
        {{"list", "--bogus"}, "unknown option"},
        {{"frobnicate"}, "unknown command"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = RunHost(c.args);
        EXPECT_EQ(run.exitCode, kExitUsage) << c.args.front() << "\n" << Describe(run);
        EXPECT_TRUE(Contains(run.errors, c.message)) << c.message << "\n" << Describe(run);
    }
    // No COM port mapping, no port setting: nothing reached the store.
    EXPECT_FALSE(std::filesystem::exists(store.Path() + "/dosdevices"));
    EXPECT_FALSE(std::filesystem::exists(store.Path() + "/customdata.txt"));
}

TEST(VexHostMappings, MapListAndUnmapMarkingDanglingLinks) {
    CTempStore store;
    const std::string device = store.Path() + "/a-device";
    store.WriteFile("a-device", "");
    const std::string missing = store.Path() + "/gone";

    EXPECT_EQ(RunHost({"map", "5", device}).exitCode, kExitOk);
    EXPECT_EQ(RunHost({"map", "6", missing}).exitCode, kExitOk);
    EXPECT_EQ(LinkTarget(ComLinkPath(5)), device);
    EXPECT_EQ(LinkTarget(ComLinkPath(6)), missing);

    ProgramRun maps = RunHost({"maps"});
    ASSERT_EQ(maps.exitCode, kExitOk) << Describe(maps);
    EXPECT_EQ(LinesWith(maps.output, "COM5 -> " + device),
              std::vector<std::string>{"COM5 -> " + device});
    EXPECT_EQ(LinesWith(maps.output, "COM6 -> "),
              std::vector<std::string>{"COM6 -> " + missing + "  (dangling)"});

    // A network serial port is stored as given and listed as one.
    const std::string network = "rfc2217://127.0.0.1:2217";
    const ProgramRun mapped = RunHost({"map", "7", network});
    EXPECT_EQ(mapped.exitCode, kExitOk) << Describe(mapped);
    EXPECT_EQ(mapped.errors, "") << Describe(mapped);
    EXPECT_EQ(LinkTarget(ComLinkPath(7)), network);
    EXPECT_EQ(LinesWith(RunHost({"maps"}).output, "COM7 -> "),
              std::vector<std::string>{"COM7 -> " + network + "  (network serial port)"});
    EXPECT_EQ(RunHost({"unmap", "7"}).exitCode, kExitOk);

    // A new mapping replaces the old one.
    EXPECT_EQ(RunHost({"map", "6", device}).exitCode, kExitOk);
    EXPECT_EQ(LinkTarget(ComLinkPath(6)), device);

    EXPECT_EQ(RunHost({"unmap", "6"}).exitCode, kExitOk);
    EXPECT_FALSE(std::filesystem::is_symlink(ComLinkPath(6)));
    const ProgramRun again = RunHost({"unmap", "6"});
    EXPECT_EQ(again.exitCode, kExitPort) << Describe(again);
    EXPECT_TRUE(Contains(again.errors, "not mapped")) << Describe(again);

    maps = RunHost({"maps"});
    EXPECT_TRUE(LinesWith(maps.output, "COM6").empty()) << maps.output;
    EXPECT_EQ(LinesWith(maps.output, "COM5").size(), 1u) << maps.output;
}

TEST(VexHostPorts, APortThatCannotBeOpenedIsAPortProblem) {
    CTempStore store;
    ASSERT_EQ(RunHost({"map", "9", store.Path() + "/no-such-device"}).exitCode, kExitOk);
    CPseudoTerminal line;
    ASSERT_TRUE(line.Create());
    ASSERT_EQ(RunHost({"map", "8", line.SlavePath()}).exitCode, kExitOk);
    // Someone else holds the port exclusively, as the module would.
    CSerialDevice holder;
    ASSERT_TRUE(holder.Open(line.SlavePath(), nullptr));

    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"list", "--port", "9", "--wait", "100"}, "no such port"},                   // dangling
        {{"send", "1E0010440000", "--port", "255", "--wait", "100"}, "no such port"}, // ttyS254
        {{"watch", "--port", "8", "--for", "1"}, "port busy"},
        {{"list", "--port", "8", "--wait", "100"}, "port busy"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = RunHost(c.args);
        EXPECT_EQ(run.exitCode, kExitPort) << c.message << "\n" << Describe(run);
        EXPECT_TRUE(Contains(run.errors, c.message)) << c.message << "\n" << Describe(run);
    }
    // A busy port names the process that holds it, and what to do.
    const ProgramRun busy = RunHost({"list", "--port", "8", "--wait", "100"});
    EXPECT_TRUE(Contains(busy.errors, "(pid " + std::to_string(getpid()) + ": ")) << Describe(busy);
    EXPECT_TRUE(Contains(busy.errors, "); close the program holding the port")) << Describe(busy);
    // The configured port is checked the same way when no --port is given.
    ASSERT_EQ(RunHost({"port", "9"}).exitCode, kExitOk);
    const ProgramRun configured = RunHost({"list", "--wait", "100"});
    EXPECT_EQ(configured.exitCode, kExitPort) << Describe(configured);
    EXPECT_TRUE(Contains(configured.errors, "no such port")) << Describe(configured);
}

TEST(VexHostPorts, PortIsStoredAndReadBackThroughTheModule) {
    CTempStore store;
    EXPECT_TRUE(Contains(RunHost({"port"}).output, "port: 0 (none)"));
    const ProgramRun set = RunHost({"port", "12"});
    ASSERT_EQ(set.exitCode, kExitOk) << Describe(set);
    EXPECT_TRUE(Contains(RunHost({"port"}).output, "port: 12, COM12")) << store.Path();
    ASSERT_EQ(RunHost({"port", "0"}).exitCode, kExitOk);
    EXPECT_TRUE(Contains(RunHost({"port"}).output, "port: 0 (none)"));
}

TEST(VexHostPhone, NoPhoneWithinTheWaitIsARuntimeFailure) {
    CTempStore store;
    CPseudoTerminal silent; // a line whose far end never answers
    ASSERT_TRUE(silent.Create());
    ASSERT_EQ(RunHost({"map", "7", silent.SlavePath()}).exitCode, kExitOk);
    const ProgramRun run = RunHost({"list", "--port", "7", "--wait", "1500"}, kPhoneMs);
    EXPECT_EQ(run.exitCode, kExitFailure) << Describe(run);
    EXPECT_TRUE(Contains(run.errors, "no phone on COM7 within 1500 ms")) << Describe(run);
}

class VexHostWithPhone : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_phone.Start({"--com", "6"}, {"VEX_HOME=" + m_store.Path()}));
        ASSERT_FALSE(m_phone.WaitForReady().empty());
    }

    CTempStore m_store;
    CPhoneProcess m_phone;
};

TEST_F(VexHostWithPhone, SendPrintsTheEchoInBothForms) {
    struct Case {
        std::vector<std::string> args;
        const char* reportedBody; // as the phone's report writes it
        const char* echo;         // the line vexhost prints; ?? for the length bytes
    };
    const Case cases[] = {
        {{"send", "1E 00 10 44 00 03 01 02 03", "--port", "6"},
         "010203",
         "1E 10 00 44 ?? ?? 01 02 03"},
        {{"send", "--type", "45", "--body", "0A:0B", "--port", "6"},
         "0a0b",
         "1E 10 00 45 ?? ?? 0A 0B"},
    };
    for (const Case& c : cases) {
        const size_t mark = m_phone.EventCount();
        const ProgramRun run = RunHost(c.args, kPhoneMs);
        ASSERT_EQ(run.exitCode, kExitOk) << Describe(run);
        // The message reached the phone whole...
        const auto in = m_phone.WaitForEvent(
            [](const PhoneEvent& e) {
                return e.Is("event", "message") && e.Is("dir", "in") && e.Is("handling", "echo");
            },
            CPhoneProcess::kDefaultTimeoutMs, mark);
        ASSERT_TRUE(in.has_value());
        EXPECT_EQ(in->Text("body"), c.reportedBody);
        // ...and its echo is the one line of standard output: the message's type and body in a
        // header from the phone to the PC (whose length bytes are the module's business).
        const std::string pattern =
            std::regex_replace(std::string(c.echo), std::regex("\\?\\?"), "[0-9A-F]{2}");
        EXPECT_TRUE(std::regex_match(run.output, std::regex(pattern + "\n"))) << Describe(run);
    }
}

TEST_F(VexHostWithPhone, WatchReportsTheArrivingPhoneAndOpensAStream) {
    const ProgramRun run = RunHost({"watch", "--port", "6", "--for", "5"}, kPhoneMs);
    ASSERT_EQ(run.exitCode, kExitOk) << Describe(run);
    EXPECT_EQ(FirstMissingInOrder(run.output,
                                  {"watching COM6", "device added: device", "\"VexPhone 1.0\"",
                                   "stream opened to device", "watch ends"}),
              "")
        << Describe(run);
    // The module closed the link properly: the phone was sent back to its AT command state.
    EXPECT_TRUE(m_phone.WaitForEvent(
        [](const PhoneEvent& e) { return e.Is("event", "mode") && e.Is("mode", "at"); }));
}

// The module keeps the port's link counters in the store: watch prints them while the port is
// open and at its end, stats after the port closed, and the module's log has them at the close.
TEST_F(VexHostWithPhone, CountersAreReadableWhileOpenAndAfterTheClose) {
    const ProgramRun before = RunHost({"stats", "6"});
    EXPECT_TRUE(Contains(before.output, "COM6: no link counters")) << Describe(before);
    const ProgramRun beforeJson = RunHost({"stats", "6", "--json"});
    EXPECT_EQ(beforeJson.output, "{\"port\":6,\"counters\":null}\n") << Describe(beforeJson);

    const ProgramRun watch =
        RunHost({"watch", "--port", "6", "--for", "5", "--stats", "1"}, kPhoneMs);
    ASSERT_EQ(watch.exitCode, kExitOk) << Describe(watch);
    EXPECT_EQ(FirstMissingInOrder(watch.output, {"device added", "COM6 (open), link counters:",
                                                 "frames-sent", "hang-ups", "watch ends"}),
              "")
        << Describe(watch);
    EXPECT_TRUE(Contains(watch.errors, "COM6 link counters: frames-sent=")) << Describe(watch);

    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"stats", "6"}, {"stats"}}) {
        const ProgramRun after = RunHost(args);
        EXPECT_EQ(after.exitCode, kExitOk) << Describe(after);
        EXPECT_EQ(FirstMissingInOrder(after.output, {"COM6 (closed), link counters:", "frames-sent",
                                                     "garbage-bytes-skipped", "hang-ups"}),
                  "")
            << Describe(after);
    }
    const ProgramRun json = RunHost({"stats", "6", "--json"});
    EXPECT_EQ(json.exitCode, kExitOk) << Describe(json);
    EXPECT_EQ(FirstMissingInOrder(json.output, {"{\"port\":6,\"state\":\"closed\",\"counters\":{",
                                                "\"frames-sent\":", "\"hang-ups\":", "}}\n"}),
              "")
        << Describe(json);
}

// A host killed while the port is open leaves the counter file saying "open"; stats tells that
// stale state from the live one by the process the file names.
TEST_F(VexHostWithPhone, StatsTellsAStaleOpenStateFromALiveOne) {
    CHostProcess watch;
    ASSERT_TRUE(watch.Start({"watch", "--port", "6"}));
    ASSERT_TRUE(watch.WaitForText("device added", kPhoneMs)) << Describe(watch.Finish(kQuickMs));
    const ProgramRun live = RunHost({"stats", "6"});
    EXPECT_TRUE(Contains(live.output, "COM6 (open in process ")) << Describe(live);
    ASSERT_TRUE(watch.Signal(SIGKILL));
    watch.Finish(kQuickMs);
    const ProgramRun stale = RunHost({"stats", "6"});
    EXPECT_EQ(stale.exitCode, kExitOk) << Describe(stale);
    EXPECT_TRUE(Contains(stale.output, "had it open and ended without closing it"))
        << Describe(stale);
}

// watch --trace shows the decoded trace among the events, from a temporary file of its own or
// from the file VEX_TRACE names, which is kept.
TEST_F(VexHostWithPhone, WatchShowsTheLiveWireTrace) {
    const std::string named = m_store.Path() + "/kept-trace.txt";
    for (const std::vector<std::string>& env :
         std::vector<std::vector<std::string>>{{}, {"VEX_TRACE=" + named}}) {
        const ProgramRun watch = RunProgram(
            BinPath("vexhost"), {"watch", "--port", "6", "--for", "5", "--trace"}, kPhoneMs, env);
        ASSERT_EQ(watch.exitCode, kExitOk) << Describe(watch);
        EXPECT_EQ(
            FirstMissingInOrder(watch.output,
                                {"trace ", "line      open COM6",
                                 "PC>phone  text \"at&f\\r\\n\\0\"", "phone>PC  text \"OK\\r\\n\"",
                                 "baud rate 115200", "PC>phone  frame #1 data type=0xDA",
                                 "answers=#1", "device added", "watch ends"}),
            "")
            << Describe(watch);
    }
    EXPECT_TRUE(std::filesystem::exists(named));
    EXPECT_FALSE(std::filesystem::exists(named + ".lock")) << "writers lock the trace itself";
    for (const auto& entry : std::filesystem::directory_iterator(m_store.Path() + "/log")) {
        EXPECT_EQ(entry.path().string().find(".lock"), std::string::npos) << entry.path();
    }
}

// Another user of the machine puts links where a trace named after the process id would go, in
// the folder for temporary files, for the next process ids, all pointing at a file of the user
// who will run watch. watch --trace makes its own trace under a name nobody can guess: in the
// store's log folder, or, when that cannot be made, in $XDG_RUNTIME_DIR, else in $TMPDIR. The
// links' target is never
// touched, and the trace is where watch says it is.
TEST_F(VexHostWithPhone, WatchTraceOfItsOwnIsNeverReachedThroughPlantedLinks) {
    constexpr int kPlantedIds = 5000;
    constexpr const char* kTargetText = "the user's own file\n";
    constexpr const char* kSaid = "tracing to ";
    constexpr size_t kRandomNameBytes = 10; // six random characters and ".txt"
    const std::string scratch = m_store.Path() + "/shared-tmp";
    const std::string target = m_store.Path() + "/victim.txt";
    std::filesystem::create_directories(scratch);
    std::ofstream(target) << kTargetText;
    std::ifstream lastId("/proc/sys/kernel/ns_last_pid");
    int firstId = 0;
    lastId >> firstId;
    for (int id = firstId; id < firstId + kPlantedIds; ++id) {
        for (const char* suffix : {".txt", ".txt.lock"}) {
            const std::string name = scratch + "/vexhost-trace-" + std::to_string(id) + suffix;
            ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0) << name;
        }
    }
    struct Case {
        const char* what;
        bool logFolderBlocked; // a regular file stands where the store's log folder goes
        std::string runtime;   // XDG_RUNTIME_DIR
        std::string folder;    // where watch's own trace goes
    };
    const std::string runtime = m_store.Path() + "/run";
    std::filesystem::create_directories(runtime);
    const Case cases[] = {
        {"in the store's log folder", false, runtime, m_store.Path() + "/log/"},
        {"in $XDG_RUNTIME_DIR", true, runtime, runtime + "/"},
        {"in $TMPDIR", true, "", scratch + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.logFolderBlocked) {
            std::filesystem::remove_all(m_store.Path() + "/log");
            std::ofstream(m_store.Path() + "/log") << "in the way";
        }
        const ProgramRun watch =
            RunProgram(BinPath("vexhost"), {"watch", "--port", "6", "--for", "4", "--trace"},
                       kPhoneMs, {"TMPDIR=" + scratch, "XDG_RUNTIME_DIR=" + c.runtime});
        ASSERT_EQ(watch.exitCode, kExitOk) << Describe(watch);
        const std::string prefix = c.folder + "vexhost-trace-";
        const size_t at = watch.output.find(kSaid + prefix);
        ASSERT_NE(at, std::string::npos) << Describe(watch);
        const std::string own =
            watch.output.substr(at + std::strlen(kSaid), prefix.size() + kRandomNameBytes);
        EXPECT_TRUE(std::regex_match(own.substr(prefix.size()), std::regex("[A-Za-z0-9]{6}\\.txt")))
            << own;
        EXPECT_NE(watch.output.find(own + " (removed at the end)"), std::string::npos)
            << Describe(watch);
        EXPECT_EQ(FirstMissingInOrder(watch.output, {"trace ", "line      open COM6",
                                                     "device added", "watch ends"}),
                  "")
            << Describe(watch);
        EXPECT_FALSE(std::filesystem::exists(own)) << "watch's own trace is removed at its end";
    }
    std::ifstream after(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), kTargetText);
    size_t links = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scratch)) {
        links += entry.is_symlink() ? 1 : 0;
    }
    EXPECT_EQ(links, 2u * kPlantedIds) << "every planted link is still there, unfollowed";
}

// The demo's steps, each with what it waits for: every awaited event is printed before the
// step ends, whatever else of the other sources comes in between.
TEST(VexHostDemo, WalksTheWholePathAndCleansUp) {
    const std::vector<std::vector<std::string>> steps = {
        {"1. The phone simulator", "line up on"},
        {"2. The host loads the module", "SetConfiguration(port 9): 0x00000000",
         "GetConfiguration: port 9"},
        {"3. Initialize", "module opened COM9", "\"at&f\" at 19200 baud; phone -> PC  OK",
         "\"at*zantaplsr\" at 19200 baud", "now in frame mode", "(probe)", "(identity)",
         "(identity-reply)", "NotifyDeviceAdded(1, device"},
        {"4. A data stream", "SendData(11 bytes)", "NotifyData(11 bytes)"},
        {"5. A long message", "SendData(306 bytes)", "in 3 fragments", "NotifyData(306 bytes)"},
        {"6. Cable pull", "line hung up", "NotifyClosed", "module closed COM9",
         "NotifyDeviceRemoved", "0x8004360B"},
        {"7. The phone comes back", "line up on", "module opened COM9", "opened again", "\"at&f\"",
         "NotifyDeviceAdded(1, device", "NotifyData(11 bytes)"},
        {"8. Uninitialize", "NotifyDeviceRemoved", "back in the AT command state",
         "Uninitialize: 0x00000000", "module closed COM9", "the object is gone"},
        {"9. The phone quits", "vexphone ended with status 0", "every step happened"},
    };
    const ProgramRun run = RunHost({"demo", "--com", "9"}, kDemoMs);
    ASSERT_EQ(run.exitCode, kExitOk) << Describe(run);
    const std::vector<std::string> sections = Split(run.output, "\n== ");
    ASSERT_EQ(sections.size(), steps.size() + 1) << run.output; // the introduction first
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::string& section = sections[i + 1];
        EXPECT_EQ(section.rfind(steps[i][0], 0), 0u) << section;
        for (const std::string& part : steps[i]) {
            EXPECT_TRUE(Contains(section, part)) << part << "\n" << section;
        }
    }
    std::smatch store;
    ASSERT_TRUE(std::regex_search(run.output, store, std::regex("store (\\S+) \\(temporary\\)")));
    EXPECT_FALSE(std::filesystem::exists(store[1].str())) << store[1].str();
}

} // namespace
