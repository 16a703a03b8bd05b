// vexhost tells what the module will really do: the port in use and where the choice comes
// from, a stored choice that did not stick, store problems on the terminal, store files that
// must not block it, the stop signals, and the conventions scripts rely on (--json, -q,
// --version, ports, the warnings of map and maps, unregister without a registration).
#include "HostRun.h"
#include "platform/ComPortNames.h"
#include "support/PhoneProcess.h"
#include "support/TempStore.h"
#include "tools/platform/posix/PseudoTerminal.h"
#include "tools/platform/posix/SymbolicLink.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <sys/stat.h>

namespace {

using namespace hostrun;

// The bracketed form is the section header that a registry.reg file needs, so the tests join it
// directly to a value line. A Port from 1 up under this key overrides the port the user stored.
constexpr const char* kFrameworkKey =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vex\\ServiceLayer\\Configurations]";
// This key counts only when the first key gives no Port. A Port of 0 under the first key already
// ends the search and leaves the choice to the user, so a 2 stored here is then not used.
constexpr const char* kFallbackKey =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\ServiceLayer\\Configurations]";
// Log entries go to the store's log file, not to standard error: what reaches the terminal
// then comes from vexhost itself.
const std::vector<std::string> kLogToFile = {"VEX_LOG=file"};
// A run that waits up to a minute for the phone on the registry's port.
constexpr uint32_t kSlowPhoneMs = 90000;

// The value is written as eight hexadecimal digits, so port 9 becomes dword:00000009 and port 300
// becomes dword:0000012c. The longest result is 22 characters and the terminating zero, which fits
// the buffer for every uint32_t.
std::string PortValue(uint32_t port) {
    char text[32];
    std::snprintf(text, sizeof text, "\"Port\"=dword:%08x\n", port);
    return text;
}

std::string Registry(const std::string& sections) {
    return "REGEDIT4\n\n" + sections;
}

// Every line of the output is one JSON object.
bool EachLineIsAnObject(const std::string& output) {
    // This is a check of shape, not a JSON parser: a line needs at least two characters, an
    // opening brace first and a closing brace last. An empty line between objects fails, while the
    // newline after the last object does not add a line.
    std::istringstream lines(output);
    size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        if (line.size() < 2 || line.front() != '{' || line.back() != '}') {
            return false;
        }
    }
    // Without this count, empty output would pass, because the loop would find no line to reject.
    return count > 0;
}

// One store layout and what 'port' must say about it. Both expected texts are searched for as
// substrings, so a row can give just the fragment that matters to it.
struct PortCase {
    const char* name;
    std::string registry; // empty: no registry.reg
    uint32_t userPort;    // 0: none stored
    const char* text;     // in the text form of 'port'
    const char* json;     // in the JSON form
};

TEST(VexHostPortTruth, PortShowsTheNumberTheModuleUsesAndWhereItComesFrom) {
    const std::string registryKey =
        "HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Vex\\\\ServiceLayer\\\\Configurations";
    const PortCase cases[] = {
        {"user only", "", 7, "port: 7, COM7 (/dev/ttyS6), from the user's choice (UserPort)",
         "{\"port\":7,\"source\":\"user\",\"device\":\"/dev/ttyS6\",\"link\":null,"
         "\"userPort\":7,"
         "\"problem\":null}"},
        {"registry wins", Registry(std::string(kFrameworkKey) + "\n" + PortValue(9)), 7,
         "port: 9, COM9 (/dev/ttyS8), from the registry value Port under "
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vex\\ServiceLayer\\Configurations",
         "\"source\":\"registry\""},
        {"registry 0 leaves it to the user, the fallback key unread",
         Registry(std::string(kFrameworkKey) + "\n" + PortValue(0) + "\n" + kFallbackKey + "\n" +
                  PortValue(2)),
         7, "port: 7, COM7", "\"source\":\"user\""},
        {"fallback key", Registry(std::string(kFallbackKey) + "\n" + PortValue(2)), 7,
         "port: 2, COM2 (/dev/ttyS1), from the registry value Port under "
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\ServiceLayer\\Configurations",
         "\"port\":2,\"source\":\"registry\""},
        {"nothing", "", 0, "port: 0 (none)", "\"port\":0,\"source\":\"none\",\"device\":null"},
        {"registry out of range", Registry(std::string(kFrameworkKey) + "\n" + PortValue(300)), 7,
         "port: 300, from the registry value", "\"problem\":\"the registry value Port = 300"},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTempStore store;
        if (c.userPort != 0) {
            ASSERT_EQ(RunHost({"port", std::to_string(c.userPort)}).exitCode, kExitOk);
        }
        if (!c.registry.empty()) {
            store.WriteFile("registry.reg", c.registry);
        }
        const ProgramRun text = RunHost({"port"});
        EXPECT_EQ(text.exitCode, kExitOk) << Describe(text);
        EXPECT_TRUE(Contains(text.output, c.text)) << Describe(text);
        const ProgramRun json = RunHost({"port", "--json"});
        EXPECT_EQ(json.exitCode, kExitOk) << Describe(json);
        EXPECT_TRUE(EachLineIsAnObject(json.output)) << json.output;
        EXPECT_TRUE(Contains(json.output, c.json)) << json.output;
    }
}

TEST(VexHostPortTruth, AnOutOfRangeRegistryValueIsWarnedAboutAndStopsTheCommandsThatUseIt) {
    CTempStore store;
    store.WriteFile("registry.reg", Registry(std::string(kFrameworkKey) + "\n" + PortValue(300)));
    const ProgramRun port = RunHost({"port"});
    EXPECT_TRUE(Contains(port.errors, "warning: the registry value Port = 300")) << Describe(port);
    EXPECT_TRUE(Contains(port.errors, "out of range (1..255)")) << Describe(port);
    // 'port' only warns about the value, but 'list' has to open the port and so ends with the port
    // problem status.
    const ProgramRun list = RunHost({"list", "--wait", "100"});
    EXPECT_EQ(list.exitCode, kExitPort) << Describe(list);
    EXPECT_TRUE(Contains(list.errors, "out of range")) << Describe(list);
}

TEST(VexHostPortTruth, PortOptionIsRefusedWhereTheRegistryValueDecides) {
    CTempStore store;
    store.WriteFile("registry.reg", Registry(std::string(kFrameworkKey) + "\n" + PortValue(9)));
    // The registry says 9, so a run with 3 would silently use another port than the one asked for.
    // It is refused as a usage error, and the missing customdata.txt shows that the refusal comes
    // before the choice is stored.
    const ProgramRun run = RunHost({"list", "--port", "3", "--wait", "100"});
    EXPECT_EQ(run.exitCode, kExitUsage) << Describe(run);
    EXPECT_TRUE(Contains(run.errors, "--port 3 would not be used")) << Describe(run);
    EXPECT_FALSE(std::filesystem::exists(store.Path() + "/customdata.txt")) << "nothing stored";
}

TEST(VexHostPortTruth, PortOptionIsStoredAndSaysSo) {
    CTempStore store;
    CPseudoTerminal silent;
    ASSERT_TRUE(silent.Create());
    ASSERT_EQ(RunHost({"map", "7", silent.SlavePath()}).exitCode, kExitOk);
    // The silent terminal can be opened but never answers. The run therefore gets past the port
    // checks, stores the choice and fails only because no phone is found, with status 1 and not 3.
    const ProgramRun run = RunHost({"list", "--port", "7", "--wait", "100"});
    EXPECT_EQ(run.exitCode, kExitFailure) << Describe(run);
    EXPECT_TRUE(Contains(run.errors, "COM7 is now stored as the user's choice")) << Describe(run);
    EXPECT_TRUE(Contains(RunHost({"port"}).output, "port: 7, COM7")) << "kept after the run";
    const ProgramRun again = RunHost({"list", "--port", "7", "--wait", "100"});
    EXPECT_FALSE(Contains(again.errors, "now stored")) << "said only when it changes";
    EXPECT_TRUE(Contains(RunHost({"list", "--help"}).output, "STORE it as the user's choice"));
}

// The store cannot keep the choice, while SetConfiguration succeeds.
TEST(VexHostPortTruth, AChoiceThatDidNotStickFailsWithWhatTheStoreKept) {
    // Each spoil function damages a fresh store in its own way before the program runs. The
    // lambdas capture nothing, which is what lets them convert to a plain function pointer.
    struct Case {
        const char* name;
        void (*spoil)(const CTempStore& store);
        const char* storeProblem;
    };
    const Case cases[] = {
        {"the store is a regular file",
         [](const CTempStore& store) {
             store.WriteFile("plain", "x");
             // This replaces VEX_HOME in the environment of the test process, so that the store's
             // path leads to a regular file, where no directory can be made.
             setenv("VEX_HOME", (store.Path() + "/plain").c_str(), 1);
         },
         "the store directory cannot be made"},
        {"customdata.txt over its size limit",
         [](const CTempStore& store) {
             // The file is a single line of 2097152 '#' characters, so its size is the only thing
             // wrong with it.
             store.WriteFile("customdata.txt", std::string(2 * 1024 * 1024, '#'));
         },
         "too large to be rewritten"},
        {"customdata.txt is a directory",
         [](const CTempStore& store) {
             std::filesystem::create_directories(store.Path() + "/customdata.txt");
         },
         "is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempStore store;
        c.spoil(store);
        // Port 3 is a valid number, so the status must be that of a runtime failure and not of bad
        // usage. The three texts checked below are the outcome, the warning passed on from the
        // store, and the cause that belongs to this row.
        const ProgramRun run = RunHost({"port", "3"}, kQuickMs, kLogToFile);
        EXPECT_EQ(run.exitCode, kExitFailure) << Describe(run);
        EXPECT_TRUE(Contains(run.errors, "the port choice did not stick")) << Describe(run);
        EXPECT_TRUE(Contains(run.errors, "warning: store: ")) << Describe(run);
        EXPECT_TRUE(Contains(run.errors, c.storeProblem)) << Describe(run);
    }
}

TEST(VexHostPortTruth, ABrokenRegistryLineReachesTheTerminalWithItsLineNumber) {
    CTempStore store;
    store.WriteFile("registry.reg",
                    Registry(std::string(kFrameworkKey) + "\n" + PortValue(4) + "what is this\n"));
    const ProgramRun run = RunHost({"port"}, kQuickMs, kLogToFile);
    EXPECT_EQ(run.exitCode, kExitOk) << Describe(run);
    EXPECT_TRUE(
        std::regex_search(run.errors, std::regex("warning: store: .*registry\\.reg: line 5: ")))
        << Describe(run);
    // The quiet option also silences store warnings. It stands before the command here and after
    // it in another test, so both positions have to work.
    const ProgramRun quiet = RunHost({"-q", "port"}, kQuickMs, kLogToFile);
    EXPECT_EQ(quiet.errors, "") << Describe(quiet);
    // -v shows the log entry itself, with its time, thread and the toolkit's name.
    const ProgramRun verbose = RunHost({"port", "-v"}, kQuickMs, kLogToFile);
    EXPECT_TRUE(std::regex_search(
        verbose.errors, std::regex("vexhost: log: \\S+ \\S+ \\[\\d+\\] VexTools: .*line 5")))
        << Describe(verbose);
}

// Where the log file cannot be written the toolkit falls back to standard error; what the host
// shows as a warning is then not shown a second time as a raw log line.
TEST(VexHostPortTruth, AStoreProblemIsShownOnceWhenTheLogCannotBeWritten) {
    CTempStore store;
    store.WriteFile("log", "a file where the log folder would be\n");
    store.WriteFile("registry.reg",
                    Registry(std::string(kFrameworkKey) + "\n" + PortValue(4) + "what is this\n"));
    const ProgramRun run = RunHost({"port"}, kQuickMs, kLogToFile);
    EXPECT_EQ(run.exitCode, kExitOk) << Describe(run);
    const auto count = [&run](const std::string& part) {
        size_t found = 0;
        for (size_t at = run.errors.find(part); at != std::string::npos;
             at = run.errors.find(part, at + 1)) {
            ++found;
        }
        return found;
    };
    EXPECT_EQ(count("registry.reg: line 5: "), 1u) << Describe(run);
    EXPECT_EQ(count("warning: store: "), 1u) << Describe(run);
}

// A bad trace limit is not silently ignored: the module logs it and the host warns.
TEST(VexHostPortTruth, ABadTraceLimitIsWarnedAbout) {
    CTempStore store;
    CPhoneProcess phone;
    ASSERT_TRUE(phone.Start({"--com", "6"}, {"VEX_HOME=" + store.Path()}));
    ASSERT_FALSE(phone.WaitForReady().empty());
    const ProgramRun run = RunHost(
        {"list", "--port", "6"}, kPhoneMs,
        {"VEX_LOG=file", "VEX_TRACE=" + store.Path() + "/trace.txt", "VEX_TRACE_LIMIT=lots"});
    EXPECT_EQ(run.exitCode, kExitOk) << Describe(run);
    EXPECT_TRUE(
        Contains(run.errors, "vexhost: warning: VEX_TRACE_LIMIT 'lots' is no byte count above 0"))
        << Describe(run);
}

// A FIFO would block a plain open for good: the toolkit refuses it at once.
TEST(VexHostStoreFiles, AFifoAsAStoreFileNeverBlocksACommand) {
    CTempStore store;
    CPseudoTerminal silent;
    ASSERT_TRUE(silent.Create());
    ASSERT_EQ(RunHost({"map", "3", silent.SlavePath()}).exitCode, kExitOk);
    // Nobody opens the other end of this FIFO, so a plain blocking open for reading would wait
    // forever. The mapping was made earlier, while the store still had no such file.
    ASSERT_EQ(mkfifo((store.Path() + "/registry.reg").c_str(), 0600), 0);
    const ProgramRun list =
        RunHost({"list", "--port", "3", "--wait", "3000"}, kPhoneMs, kLogToFile);
    EXPECT_FALSE(list.timedOut) << Describe(list);
    // The unreadable registry file is no reason to stop: the run goes on with COM3 and fails only
    // when its wait of 3000 ms passes without a phone. That is far below the 30000 ms after which
    // the test would give up.
    EXPECT_EQ(list.exitCode, kExitFailure) << Describe(list);
    EXPECT_TRUE(Contains(list.errors, "registry.reg: is not a regular file")) << Describe(list);

    // The 'list' run stored COM3 in this file, and mkfifo fails on a path that already exists.
    std::filesystem::remove(store.Path() + "/customdata.txt");
    ASSERT_EQ(mkfifo((store.Path() + "/customdata.txt").c_str(), 0600), 0);
    // Here the FIFO stands where the choice has to be written, so the command must fail promptly
    // instead of hanging or reporting success.
    const ProgramRun port = RunHost({"port", "4"}, kPhoneMs, kLogToFile);
    EXPECT_FALSE(port.timedOut) << Describe(port);
    EXPECT_EQ(port.exitCode, kExitFailure) << Describe(port);
}

struct SignalCase {
    std::vector<std::string> args;
    const char* started; // the command says this once it has started the module
    int signal;
    // The usual shell convention: 128 plus the signal number, so 130 for SIGINT (2) and 143 for
    // SIGTERM (15).
    int exitCode;
};

TEST(VexHostSignals, AStopSignalEndsTheCommandWithItsStatus) {
    CTempStore store;
    CPseudoTerminal silent;
    ASSERT_TRUE(silent.Create());
    ASSERT_EQ(RunHost({"map", "3", silent.SlavePath()}).exitCode, kExitOk);
    ASSERT_EQ(RunHost({"map", "4", silent.SlavePath()}).exitCode, kExitOk);
    // In turn, so that each finds the line free; the first one stores COM3 for the second.
    const SignalCase cases[] = {
        {{"list", "--port", "3", "--wait", "600000"}, "COM3 is now stored", SIGTERM, kExitSigterm},
        {{"watch", "--for", "600"}, "watching COM3", SIGINT, kExitSigint},
        {{"send", "1E0010440000", "--port", "4", "--wait", "600000"},
         "COM4 is now stored",
         SIGTERM,
         kExitSigterm},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.args.front());
        CHostProcess host;
        ASSERT_TRUE(host.Start(c.args));
        const bool onStandardError = c.args.front() != "watch";
        ASSERT_TRUE(host.WaitForText(c.started, kQuickMs, onStandardError));
        ASSERT_TRUE(host.Signal(c.signal));
        const ProgramRun run = host.Finish(kQuickMs);
        EXPECT_FALSE(run.timedOut) << Describe(run);
        EXPECT_EQ(run.exitCode, c.exitCode) << Describe(run);
        // Every command says how it ended: list and send as the demo does; a watch without a
        // phone with why there was none.
        EXPECT_TRUE(
            Contains(run.errors, onStandardError ? "vexhost: interrupted" : "no phone on COM3"))
            << Describe(run);
    }
}

// A command stuck in a module call still ends a second after the stop signal.
TEST(VexHostSignals, AStopSignalEndsACommandStuckInAModuleCall) {
    CTempStore store;
    CHostProcess host;
    ASSERT_TRUE(host.Start({"port", "--module", BinPath("../lib/libvexstuckmodule.so")}));
    // The module writes this text and flushes it just before its endless loop, so the signal is
    // sure to arrive while the call is under way.
    ASSERT_TRUE(host.WaitForText("VexLoadModule called", kQuickMs, true));
    ASSERT_TRUE(host.Signal(SIGTERM));
    const ProgramRun run = host.Finish(kQuickMs);
    // Finish sets timedOut when it had to stop the process itself, so this tells an end by the
    // program's own deadline from one forced by the test.
    EXPECT_FALSE(run.timedOut) << Describe(run);
    EXPECT_EQ(run.exitCode, kExitSigterm) << Describe(run);
    EXPECT_TRUE(Contains(run.errors, "stopped while the command was still busy")) << Describe(run);
}

TEST(VexHostWatch, WaitsForAMappedDeviceThatIsNotThereYet) {
    CTempStore store;
    const std::string later = store.Path() + "/adapter";
    ASSERT_EQ(RunHost({"map", "6", later}).exitCode, kExitOk);
    CHostProcess watch;
    ASSERT_TRUE(watch.Start({"watch", "--port", "6", "--json"}));
    ASSERT_TRUE(watch.WaitForText("\"event\":\"waiting-for-device\"", kQuickMs));
    // It names the device it waits for, not only the store's link.
    EXPECT_TRUE(watch.WaitForText("\"path\":\"" + later + "\"", kQuickMs));

    // The adapter is plugged in: the phone's line appears where the mapping leads.
    CPhoneProcess phone;
    ASSERT_TRUE(phone.Start({"--com", "7"}, {"VEX_HOME=" + store.Path()}));
    const std::string line = phone.WaitForReady();
    ASSERT_FALSE(line.empty());
    ASSERT_TRUE(PointLinkAt(later, line));
    EXPECT_TRUE(watch.WaitForText("\"event\":\"device-added\"", kPhoneMs));
    EXPECT_TRUE(watch.WaitForText("\"event\":\"device-back\"", kQuickMs));
    // The adapter is pulled out: watch says so.
    ASSERT_TRUE(std::filesystem::remove(later));
    EXPECT_TRUE(watch.WaitForText("\"event\":\"device-missing\"", kQuickMs));
    ASSERT_TRUE(watch.Signal(SIGINT));
    const ProgramRun run = watch.Finish(kPhoneMs);
    EXPECT_EQ(run.exitCode, kExitSigint) << Describe(run);
    EXPECT_TRUE(EachLineIsAnObject(run.output)) << run.output;
    EXPECT_TRUE(Contains(run.output, "\"name\":\"VexPhone 1.0\"")) << run.output;
    EXPECT_TRUE(Contains(run.output, "\"event\":\"watch-ends\"")) << run.output;
}

class VexHostRegistryPhone : public ::testing::Test {
protected:
    // The phone is started first and the registry value follows once it is ready. From then on
    // each command in this store uses COM6 unless the test changes the file.
    void SetUp() override {
        ASSERT_TRUE(m_phone.Start({"--com", "6"}, {"VEX_HOME=" + m_store.Path()}));
        ASSERT_FALSE(m_phone.WaitForReady().empty());
        m_store.WriteFile("registry.reg",
                          Registry(std::string(kFrameworkKey) + "\n" + PortValue(6)));
    }

    // The store is declared before the phone, so it is destroyed after it and outlives the process
    // that uses its directory.
    CTempStore m_store;
    CPhoneProcess m_phone;
};

TEST_F(VexHostRegistryPhone, ListFindsThePhoneOnTheRegistryPortOverTheUsersChoice) {
    // COM5 has no mapping in this store, so a run that followed the user's choice could not find
    // the phone.
    ASSERT_EQ(RunHost({"port", "5"}).exitCode, kExitOk);
    const ProgramRun run = RunHost({"list", "--json", "--wait", "60000"}, kSlowPhoneMs);
    ASSERT_EQ(run.exitCode, kExitOk) << Describe(run);
    EXPECT_TRUE(EachLineIsAnObject(run.output)) << run.output;
    EXPECT_TRUE(Contains(run.output, "\"port\":{\"port\":6,\"source\":\"registry\"")) << run.output;
    EXPECT_TRUE(Contains(run.output, "\"userPort\":5")) << run.output;
    EXPECT_TRUE(Contains(run.output, "\"name\":\"VexPhone 1.0\"")) << run.output;
    // The run used port 6, yet the user's 5 must still be there afterwards: a port taken from the
    // registry is not written back.
    EXPECT_TRUE(Contains(RunHost({"port", "--json"}).output, "\"userPort\":5"))
        << "the registry's port is not stored as the user's";
}

TEST_F(VexHostRegistryPhone, ListInTextSaysTheRegistryDecides) {
    const ProgramRun run = RunHost({"list", "--wait", "60000"}, kSlowPhoneMs);
    ASSERT_EQ(run.exitCode, kExitOk) << Describe(run);
    EXPECT_TRUE(std::regex_search(run.output,
                                  std::regex("port: COM6 -> \\S+, from the registry value Port")))
        << run.output;
    EXPECT_TRUE(Contains(run.output, "devices: 1")) << run.output;
}

TEST(VexHostConventions, VersionAndQuiet) {
    CTempStore store;
    const ProgramRun version = RunHost({"--version"});
    EXPECT_EQ(version.exitCode, kExitOk);
    EXPECT_TRUE(std::regex_match(version.output, std::regex("vexhost \\d+\\.\\d+\\.\\d+\n")))
        << version.output;
    // A port without a device is accepted and stored; the remark goes to standard error and leaves
    // the status at 0.
    EXPECT_TRUE(Contains(RunHost({"port", "200"}).errors, "note: COM200 has no device now"));
    const ProgramRun quiet = RunHost({"port", "200", "-q"});
    EXPECT_EQ(quiet.exitCode, kExitOk) << Describe(quiet);
    EXPECT_EQ(quiet.errors, "") << Describe(quiet);
}

TEST(VexHostConventions, PortsListsMappedDevicesWithTheirComPorts) {
    CTempStore store;
    CPseudoTerminal line;
    ASSERT_TRUE(line.Create());
    ASSERT_EQ(RunHost({"map", "5", line.SlavePath()}).exitCode, kExitOk);
    // 'maps' would list this one and mark it as dangling, but 'ports' lists devices, and there is
    // none behind it.
    ASSERT_EQ(RunHost({"map", "9", store.Path() + "/gone"}).exitCode, kExitOk);
    const ProgramRun text = RunHost({"ports"});
    EXPECT_EQ(text.exitCode, kExitOk) << Describe(text);
    EXPECT_TRUE(Contains(text.output, line.SlavePath() + "  COM5  (mapped)")) << text.output;
    EXPECT_FALSE(Contains(text.output, "COM9")) << "a dangling mapping leads to no device";
    const ProgramRun json = RunHost({"ports", "--json"});
    EXPECT_TRUE(EachLineIsAnObject(json.output)) << json.output;
    EXPECT_TRUE(Contains(json.output, "{\"device\":\"" + line.SlavePath() +
                                          "\",\"ports\":[5],\"byId\":[],\"mappedOnly\":true}"))
        << json.output;
}

// A mapped port shows the device it leads to, and the store's link that leads there.
TEST(VexHostPortTruth, PortJsonGivesTheDeviceAndTheLink) {
    CTempStore store;
    CPseudoTerminal line;
    ASSERT_TRUE(line.Create());
    ASSERT_EQ(RunHost({"map", "5", line.SlavePath()}).exitCode, kExitOk);
    ASSERT_EQ(RunHost({"port", "5"}).exitCode, kExitOk);
    const ProgramRun json = RunHost({"port", "--json"});
    EXPECT_EQ(json.exitCode, kExitOk) << Describe(json);
    EXPECT_TRUE(Contains(json.output, "\"device\":\"" + line.SlavePath() + "\",\"link\":\"" +
                                          ComLinkPath(5) + "\""))
        << json.output;
}

TEST(VexHostConventions, MapWarnsAboutTargetsThatAreNoSerialDeviceAndMapsSkipsStrayFiles) {
    CTempStore store;
    store.WriteFile("plain", "");
    CPseudoTerminal line;
    ASSERT_TRUE(line.Create());
    struct Case {
        std::string target;
        const char* warning; // "" for none
    };
    // The rows follow the checks in order: a plain file is no character device, /dev/null is one
    // but no tty, and a terminal passes both. A missing target gives no warning, since the device
    // may be plugged in later.
    const Case cases[] = {
        {store.Path() + "/plain", "is not a character device"},
        {"/dev/null", "is not a tty"},
        {line.SlavePath(), ""},
        {store.Path() + "/not-yet", ""},
    };
    for (const Case& c : cases) {
        const ProgramRun run = RunHost({"map", "4", c.target});
        EXPECT_EQ(run.exitCode, kExitOk) << Describe(run);
        // This check carries the rows without a warning. An empty text is found in any string, so
        // the next check passes for them whatever was printed.
        EXPECT_EQ(Contains(run.errors, "warning:"), *c.warning != '\0') << Describe(run);
        EXPECT_TRUE(Contains(run.errors, c.warning)) << Describe(run);
    }
    // The file sits where a mapping of COM8 would be but is no link. It has to stay out of the
    // listing and be named on standard error.
    store.WriteFile("dosdevices/com8", "a regular file");
    const ProgramRun maps = RunHost({"maps"});
    EXPECT_FALSE(Contains(maps.output, "COM8")) << maps.output;
    EXPECT_TRUE(Contains(maps.errors, "com8 is no link, so no mapping")) << Describe(maps);
}

TEST(VexHostConventions, UnregisterSaysSoWhenNothingWasRegistered) {
    CTempStore store;
    // These runs build on one another in a single store. Unregistering with nothing registered is
    // no error, a second 'register' only remarks on it, and the last run shows that one
    // 'unregister' is enough even after two.
    const ProgramRun first = RunHost({"unregister"});
    EXPECT_EQ(first.exitCode, kExitOk) << Describe(first);
    EXPECT_TRUE(Contains(first.output, "nothing to unregister")) << Describe(first);
    ASSERT_EQ(RunHost({"register"}).exitCode, kExitOk);
    EXPECT_TRUE(Contains(RunHost({"register"}).errors, "registered already"));
    const ProgramRun removed = RunHost({"unregister"});
    EXPECT_TRUE(Contains(removed.output, "unregistered ")) << Describe(removed);
    EXPECT_TRUE(Contains(RunHost({"unregister"}).output, "nothing to unregister"));
}

TEST(VexHostTrace, AFileThatIsNoTraceIsRefusedWithWhatItIs) {
    CTempStore store;
    store.WriteFile("words.txt", "hello\n");
    store.WriteFile("empty.txt", "");
    store.WriteFile("trace.txt", "12 open COM3 /dev/pts/1 115200 8N1\n13 close\n");
    const struct {
        std::string path;
        std::string says;
    } cases[] = {
        {store.Path(), "is a directory, not a trace file"},
        {store.Path() + "/words.txt", "is no wire trace: its first line is no record: 'hello'"},
        {store.Path() + "/empty.txt", "holds no trace records"},
        {store.Path() + "/missing.txt",
         "cannot read " + store.Path() +
             "/missing.txt: fopen failed: error 2: No such file or directory"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = RunHost({"trace", c.path});
        EXPECT_EQ(run.exitCode, kExitFailure) << c.path << "\n" << Describe(run);
        EXPECT_TRUE(run.output.empty()) << Describe(run);
        EXPECT_TRUE(Contains(run.errors, c.says)) << c.says << "\n" << Describe(run);
    }
    const ProgramRun good = RunHost({"trace", store.Path() + "/trace.txt"});
    EXPECT_EQ(good.exitCode, kExitOk) << Describe(good);
    EXPECT_TRUE(Contains(good.output, "open COM3 /dev/pts/1")) << Describe(good);
}

} // namespace
