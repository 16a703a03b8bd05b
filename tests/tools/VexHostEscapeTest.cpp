// Text from a phone, a link and a file reaches the terminal as text: vexhost and vexphone show
// control characters, C1 characters and what the locale cannot print escaped, so a hostile
// identity, link target or trace record neither acts on the terminal nor forges a line. The
// programs run in the C locale (ASCII) unless a case says otherwise, so every byte they write
// must be printable ASCII or their own line end.
#include "HostRun.h"
#include "support/PhoneProcess.h"
#include "support/TempStore.h"
#include "tools/platform/posix/SymbolicLink.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using namespace hostrun;

const std::string kAsciiLocale = "LC_ALL=C";
const std::string kUtf8Locale = "LC_ALL=C.UTF-8";
// Terminal sequences (a title, a screen clear), a newline that would start a forged line, and
// bytes that Windows-1252 leaves undefined, which become C1 characters on their way to the host.
const std::string kHostileIdentity =
    "Evil\x1b]0;pwned\a\x1b[2J\nvexhost: note: FORGED \x81\x9d caf\xe9";
const char* const kForged = "\nvexhost: note: FORGED";

// The first byte that a terminal would act on or could not print in ASCII, with where it is;
// empty when the text is printable ASCII and line ends.
std::string StrayByte(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<uint8_t>(text[i]);
        if (byte != '\n' && (byte < 0x20 || byte > 0x7E)) {
            return "byte " + std::to_string(byte) + " at " + std::to_string(i);
        }
    }
    return std::string();
}

void ExpectOnlyText(const ProgramRun& run) {
    EXPECT_EQ(StrayByte(run.output), "") << Describe(run);
    EXPECT_EQ(StrayByte(run.errors), "") << Describe(run);
    EXPECT_FALSE(Contains(run.output + run.errors, kForged)) << Describe(run);
}

// The identity as the host shows it in ASCII: the UTF-8 of the C1 characters and of é escaped.
constexpr const char* kShownIdentity =
    "Evil\\x1B]0;pwned\\x07\\x1B[2J\\x0Avexhost: note: FORGED \\xC2\\x81\\xC2\\x9D caf\\xC3\\xA9";

class VexHostWithHostilePhone : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_phone.Start({"--com", "6", "--identity", kHostileIdentity},
                                  {"VEX_HOME=" + m_store.Path()}));
        ASSERT_FALSE(m_phone.WaitForReady().empty());
    }

    CTempStore m_store;
    CPhoneProcess m_phone;
};

TEST_F(VexHostWithHostilePhone, ListAndSendShowTheIdentityEscaped) {
    const std::vector<std::string> commands[] = {
        {"list", "--port", "6"},
        {"send", "--type", "44", "--port", "6"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args.front());
        const ProgramRun run = RunHost(args, kPhoneMs, {kAsciiLocale});
        ASSERT_EQ(run.exitCode, kExitOk) << Describe(run);
        ExpectOnlyText(run);
        EXPECT_TRUE(Contains(run.output + run.errors, kShownIdentity)) << Describe(run);
    }
}

// On a UTF-8 terminal é is shown as it is; the C1 characters are still escaped.
TEST_F(VexHostWithHostilePhone, AUtf8TerminalGetsTheCharactersItCanShowAndNoC1) {
    const ProgramRun run = RunHost({"list", "--port", "6"}, kPhoneMs, {kUtf8Locale});
    ASSERT_EQ(run.exitCode, kExitOk) << Describe(run);
    EXPECT_TRUE(Contains(run.output, "FORGED \\u0081\\u009D caf\xc3\xa9\"")) << Describe(run);
    EXPECT_FALSE(std::regex_search(run.output, std::regex("[\\x01-\\x09\\x0b-\\x1f\\x7f]")));
    EXPECT_FALSE(Contains(run.output, "\xc2\x81") || Contains(run.output, "\xc2\x9d"));
}

TEST_F(VexHostWithHostilePhone, WatchShowsTheIdentityEscaped) {
    CHostProcess watch;
    ASSERT_TRUE(watch.Start({"watch", "--port", "6"}, {kAsciiLocale}));
    const bool opened = watch.WaitForText("stream opened to device", kPhoneMs);
    watch.Signal(SIGINT);
    const ProgramRun run = watch.Finish(kQuickMs);
    ASSERT_TRUE(opened) << Describe(run);
    ExpectOnlyText(run);
    EXPECT_TRUE(Contains(run.output, "\"" + std::string(kShownIdentity) + "\" status"))
        << Describe(run);
}

// The phone's own complaints echo what came on its command input.
TEST_F(VexHostWithHostilePhone, ThePhoneShowsABadCommandEscaped) {
    ASSERT_TRUE(m_phone.SendCommand("\x1b[2Jbogus"));
    ASSERT_TRUE(m_phone.WaitForEvent(
        [](const PhoneEvent& e) { return e.Is("event", "command") && e.Is("ok", "false"); }));
    EXPECT_EQ(m_phone.Stop(), 0);
    const std::string errors = m_phone.ErrorOutput();
    EXPECT_TRUE(Contains(errors, "unknown command '\\x1B[2Jbogus'")) << errors;
    EXPECT_EQ(StrayByte(errors), "") << errors;
}

TEST(VexHostEscape, APhoneArgumentIsShownEscapedInTheUsageError) {
    const ProgramRun run =
        RunProgram(BinPath("vexphone"), {"--fault-rate", "\x1b]0;x\a=1"}, kQuickMs, {kAsciiLocale});
    EXPECT_EQ(run.exitCode, kExitUsage) << Describe(run);
    EXPECT_TRUE(Contains(run.errors, "'\\x1B]0;x\\x07=1'")) << Describe(run);
    EXPECT_EQ(StrayByte(run.errors), "") << Describe(run);
}

// A link whose target holds terminal sequences and a line that looks like another mapping.
TEST(VexHostEscape, ALinkTargetIsShownEscapedWhereverAPortIsDescribed) {
    CTempStore store;
    const std::string target = "/nonexistent/\x1b]0;x\a\x1b[2J\nCOM1 -> /dev/forged";
    const std::string shown = "/nonexistent/\\x1B]0;x\\x07\\x1B[2J\\x0ACOM1 -> /dev/forged";
    std::filesystem::create_directories(store.Path() + "/dosdevices");
    ASSERT_TRUE(PointLinkAt(store.Path() + "/dosdevices/com4", target));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string expected; // in standard output or error
    };
    const Case cases[] = {
        {{"maps"}, kExitOk, "COM4 -> " + shown + "  (dangling)"},
        {{"map", "5", target}, kExitOk, "mapped COM5 -> " + shown},
        {{"port", "4"}, kExitOk, "port set to 4, COM4 -> " + shown},
        {{"port"}, kExitOk, "port: 4, COM4 -> " + shown},
        // No phone came on a port whose device is missing: a port problem.
        {{"watch", "--for", "1"}, kExitPort, "watching COM4 -> " + shown},
        {{"list", "--port", "4", "--wait", "100"}, kExitPort, "COM4 maps to " + shown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const ProgramRun run = RunHost(c.args, kQuickMs, {kAsciiLocale});
        EXPECT_EQ(run.exitCode, c.exitCode) << Describe(run);
        EXPECT_EQ(StrayByte(run.output), "") << Describe(run);
        EXPECT_EQ(StrayByte(run.errors), "") << Describe(run);
        EXPECT_TRUE(Contains(run.output + run.errors, c.expected)) << Describe(run);
        EXPECT_FALSE(Contains(run.output + run.errors, "\nCOM1 -> /dev/forged")) << Describe(run);
    }
}

TEST(VexHostEscape, TheFieldsOfAHostileTraceFileAreShownEscaped) {
    CTempStore store;
    const std::string records[] = {
        "1000 open COM3 /dev/\x1b[2J 115200 8N1",
        "1001 baud \x1b]0;pwned\a",
        "1002 cts \x9b\x33\x31m",
        "1003 purge \xc2\x9b\r",
        "1004 dropped \x1b[5m 7",
        "1005 bogus \x1b[H",
        "\x1b[2Jnot a record\r",
        "1006 tx 41\x1b",
        "1007 rx 1b5b324a0a",
    };
    std::string file;
    for (const std::string& record : records) {
        file += record + "\n";
    }
    store.WriteFile("hostile.trace", file);
    const ProgramRun run =
        RunHost({"trace", store.Path() + "/hostile.trace"}, kQuickMs, {kAsciiLocale});
    EXPECT_EQ(run.exitCode, kExitOk) << Describe(run);
    ExpectOnlyText(run);
    for (const char* shown :
         {"open COM3 /dev/\\x1B[2J 115200 8N1", "baud rate \\x1B]0;pwned\\x07", "CTS \\x9B31m",
          "purge \\xC2\\x9B\\x0D", "dropped \\x1B[5m records", "unknown record bogus \\x1B[H",
          "is not a record: \\x1B[2Jnot", "has bad hex", "garbage 1 byte: 1B"}) {
        EXPECT_TRUE(Contains(run.output, shown)) << shown << "\n" << Describe(run);
    }
}

// The module writes the device path into the trace's open record; a store whose path holds a
// line end and a record of its own still gives one open record, and it decodes to text.
TEST(VexHostEscape, TheModuleWritesTheDevicePathAsOneFieldOfTheOpenRecord) {
    CTempStore store;
    const std::string home = store.Path() + "/home\n1 cts off\x1b[2J";
    std::filesystem::create_directories(home);
    const std::string trace = store.Path() + "/wire.trace";
    CPhoneProcess phone;
    ASSERT_TRUE(phone.Start({"--com", "6"}, {"VEX_HOME=" + home}));
    ASSERT_FALSE(phone.WaitForReady().empty());
    const ProgramRun list = RunHost({"list", "--port", "6"}, kPhoneMs,
                                    {"VEX_HOME=" + home, "VEX_TRACE=" + trace, kAsciiLocale});
    ASSERT_EQ(list.exitCode, kExitOk) << Describe(list);

    std::ifstream in(trace, std::ios::binary);
    const std::regex record("[0-9]+ (open|tx|rx|baud|cts|purge|close|dropped)( [!-~]+)*");
    size_t opens = 0;
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(std::regex_match(line, record)) << line;
        if (Contains(line, " open ")) {
            ++opens;
            EXPECT_TRUE(
                Contains(line, "/home\\x0a1\\x20cts\\x20off\\x1b[2J/dosdevices/com6 115200"))
                << line;
        }
    }
    EXPECT_EQ(opens, 1u);
    const ProgramRun decoded = RunHost({"trace", trace}, kQuickMs, {kAsciiLocale});
    EXPECT_EQ(decoded.exitCode, kExitOk) << Describe(decoded);
    ExpectOnlyText(decoded);
    EXPECT_TRUE(Contains(decoded.output, "open COM6 " + home.substr(0, home.find('\n')) +
                                             "\\x0a1\\x20cts\\x20off\\x1b[2J/dosdevices/com6"))
        << Describe(decoded);
}

} // namespace
