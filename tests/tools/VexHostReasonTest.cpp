// Why vexhost found no phone: each reason the module's own steps give, against a real failing
// line (a refused or silent loopback server, a pseudo-terminal whose far end never answers, the
// phone simulator with a line that keeps CTS off or with its faults), with its exit status and
// what to do next on the last line; the steps as -v shows them; and the addresses map refuses.
#include "HostRun.h"
#include "PhoneOnPort.h"
#include "ServerProcess.h"
#include "platform/ComPortNames.h"
#include "support/PhoneProcess.h"
#include "support/ProgramRun.h"
#include "support/TempStore.h"
#include "tools/platform/posix/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace hostrun;

// Long enough for the module's slowest failing step (a probe that is never acknowledged, about
// thirty seconds after the start) on a loaded machine.
constexpr uint32_t kSlowStepWaitMs = 75000;

// The last line of the text, without its line end.
std::string LastLine(const std::string& text) {
    const size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) {
        return std::string();
    }
    const size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Makes the mapping as a user could by hand, past the checks of 'vexhost map'.
void LinkByHand(unsigned number, const std::string& target) {
    std::filesystem::create_directories(ComLinkDirectory());
    ASSERT_EQ(symlink(target.c_str(), ComLinkPath(number).c_str()), 0);
}

void ExpectReason(const ProgramRun& run, int code, const std::string& why,
                  const std::string& next) {
    EXPECT_EQ(run.exitCode, code) << Describe(run);
    const std::string last = LastLine(run.errors);
    EXPECT_TRUE(Contains(last, why)) << why << "\n" << Describe(run);
    EXPECT_TRUE(Contains(last, next)) << next << "\n" << Describe(run);
}

TEST(VexHostReasons, APortProblemEndsWithItsReasonAndStatus3) {
    CTempStore store;
    CServerProcess silent;
    ASSERT_TRUE(silent.Start({"silent"})) << silent.Error();
    ASSERT_EQ(RunHost({"map", "3", "rfc2217://127.0.0.1:1"}).exitCode, kExitOk);
    ASSERT_EQ(RunHost({"map", "4", silent.Url()}).exitCode, kExitOk);
    LinkByHand(5, "rfc2217://127.0.0.1:99999");
    LinkByHand(6, "telnet://127.0.0.1:5");
    ASSERT_EQ(RunHost({"map", "7", store.Path() + "/adapter-not-plugged-in"}).exitCode, kExitOk);

    struct Case {
        std::vector<std::string> args;
        const char* why;
        const char* next;
    };
    const Case cases[] = {
        {{"list", "--port", "3", "--wait", "500"}, "refused the connection", "server runs"},
        {{"send", "1E0010440000", "--port", "4", "--wait", "500"},
         "never answered the line settings",
         "RFC 2217"},
        {{"list", "--port", "5", "--wait", "500"}, "the address is bad", "vexhost map"},
        {{"list", "--port", "6", "--wait", "500"}, "the address is bad", "vexhost map"},
        // watch waits for a mapped device that is missing, and at its end says it still is.
        {{"watch", "--port", "7", "--for", "2"}, "the port's device is missing", "vexhost ports"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[2]);
        ExpectReason(RunHost(c.args, kPhoneMs), kExitPort, c.why, c.next);
    }
}

// One working port without a phone that answers: how the phone simulator (or nothing) plays
// the far end, how long to wait, and what the last line says.
struct NoPhoneCase {
    const char* name;
    std::vector<std::string> phone; // empty: a pseudo-terminal whose far end never answers
    uint32_t waitMs;
    const char* why;
    const char* next;
};

void PrintTo(const NoPhoneCase& c, std::ostream* out) {
    *out << c.name;
}

class VexHostNoPhone : public ::testing::TestWithParam<NoPhoneCase> {};

TEST_P(VexHostNoPhone, EndsWithTheReasonAndStatus1) {
    const NoPhoneCase& c = GetParam();
    CTempStore store;
    CPseudoTerminal silent;
    CPhoneProcess phone;
    if (c.phone.empty()) {
        ASSERT_TRUE(silent.Create());
        ASSERT_EQ(RunHost({"map", "8", silent.SlavePath()}).exitCode, kExitOk);
    } else {
        StartPhoneOnPort(phone, c.phone, store, 8);
        ASSERT_FALSE(HasFatalFailure());
    }
    const ProgramRun run =
        RunHost({"list", "--port", "8", "--wait", std::to_string(c.waitMs)}, c.waitMs + kPhoneMs);
    ExpectReason(run, kExitFailure, c.why, c.next);
    EXPECT_TRUE(Contains(LastLine(run.errors), "no phone on COM8")) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, VexHostNoPhone,
    ::testing::Values(NoPhoneCase{"CtsOff",
                                  {"--rfc2217", "0", "--cts-rise-after", "600000"},
                                  8000,
                                  "CTS stayed off",
                                  "check the cable and that the phone is on"},
                      NoPhoneCase{
                          "NoAnswer", {}, 8000, "did not answer the AT commands", "phone is on"},
                      NoPhoneCase{"NoFrameMode",
                                  {"--com", "8", "--fault-rate", "drop-frame=1"},
                                  kSlowStepWaitMs,
                                  "the phone answered but did not switch to frame mode",
                                  "switch the phone off and on"},
                      NoPhoneCase{"NoIdentity",
                                  {"--com", "8", "--identity-delay", "600000"},
                                  kSlowStepWaitMs,
                                  "gave no identity",
                                  "switch the phone off and on"}),
    [](const ::testing::TestParamInfo<NoPhoneCase>& info) { return std::string(info.param.name); });

TEST(VexHostReasons, VerboseShowsEachStepAsItHappens) {
    CTempStore store;
    CPhoneProcess phone;
    ASSERT_TRUE(
        phone.Start({"--com", "6", "--identity", "Step Phone"}, {"VEX_HOME=" + store.Path()}));
    ASSERT_FALSE(phone.WaitForReady().empty());
    const ProgramRun run = RunHost({"-v", "list", "--port", "6"}, kPhoneMs);
    ASSERT_EQ(run.exitCode, kExitOk) << Describe(run);
    size_t at = 0;
    for (const char* step :
         {"step: COM6: opened: ", "step: COM6: CTS on", "step: COM6: AT command sent",
          "step: COM6: the phone answered OK", "step: COM6: frame mode",
          "step: COM6: identity asked", "step: COM6: identity: Step Phone"}) {
        const size_t found = run.errors.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << "\n" << Describe(run);
        at = found;
    }
}

TEST(VexHostMappings, AddressesTheModuleWouldRefuseAreRefusedWhenMapped) {
    CTempStore store;
    const struct {
        const char* target;
        const char* why;
    } cases[] = {
        {"rfc2217://127.0.0.1", "no port"},
        {"rfc2217://127.0.0.1:0", "port 0 is out of range (1..65535)"},
        {"rfc2217://127.0.0.1:99999", "port 99999 is out of range (1..65535)"},
        {"rfc2217://:2217", "the host is empty"},
        {"rfc2217://[::1:2217", "'[' is not closed"},
        {"telnet://127.0.0.1:5", "unknown scheme"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = RunHost({"map", "9", c.target});
        EXPECT_EQ(run.exitCode, kExitUsage) << c.target << "\n" << Describe(run);
        EXPECT_TRUE(Contains(run.errors, c.why)) << c.why << "\n" << Describe(run);
    }
    EXPECT_FALSE(std::filesystem::exists(store.Path() + "/dosdevices"));
    EXPECT_EQ(RunHost({"map", "9", "rfc2217://[::1]:2217"}).exitCode, kExitOk);
}

} // namespace
