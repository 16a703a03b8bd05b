// vexhost doctor against real lines: each step that can fail, failing on a line that shows it
// (no port set, a missing device and a file, a held port, a refused network port, a line that
// keeps CTS off, the phone simulator's faults), where the walk stops with what to do next and
// its exit status; and the whole walk against a phone, in text and in JSON.
#include "HostRun.h"
#include "PhoneOnPort.h"
#include "platform/ComPortNames.h"
#include "platform/SerialDevice.h"
#include "support/PhoneProcess.h"
#include "support/ProgramRun.h"
#include "support/TempStore.h"
#include "tools/platform/posix/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace hostrun;

// The doctor's longest walk: a probe that is never acknowledged, about thirty seconds.
constexpr uint32_t kDoctorMs = 120000;

// The lines of the doctor's text output, one per step, and "next:" lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Every step before the failing one is ok, the failing one is the last step line and says
// why, and the walk's last line says what to do next.
void ExpectStopsAt(const ProgramRun& run, unsigned step, const std::string& why,
                   const std::string& next, int code) {
    EXPECT_EQ(run.exitCode, code) << Describe(run);
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_EQ(lines.size(), step + 1) << Describe(run);
    for (unsigned i = 0; i + 1 < step; ++i) {
        EXPECT_EQ(lines[i].compare(0, 1, std::to_string(i + 1)), 0) << Describe(run);
        EXPECT_TRUE(Contains(lines[i], " ok ")) << lines[i] << "\n" << Describe(run);
    }
    EXPECT_EQ(lines[step - 1].compare(0, 1, std::to_string(step)), 0) << Describe(run);
    EXPECT_TRUE(Contains(lines[step - 1], "FAILED")) << Describe(run);
    EXPECT_TRUE(Contains(lines[step - 1], why)) << why << "\n" << Describe(run);
    EXPECT_EQ(lines[step].find("next: "), 12u) << Describe(run);
    EXPECT_TRUE(Contains(lines[step], next)) << next << "\n" << Describe(run);
}

TEST(VexHostDoctor, StopsAtAPortProblemWithWhatToDoNext) {
    CTempStore store;
    store.WriteFile("a-file", "");
    CPseudoTerminal line;
    ASSERT_TRUE(line.Create());
    ASSERT_EQ(RunHost({"map", "4", store.Path() + "/adapter-not-plugged-in"}).exitCode, kExitOk);
    ASSERT_EQ(RunHost({"map", "5", store.Path() + "/a-file"}).exitCode, kExitOk);
    ASSERT_EQ(RunHost({"map", "6", line.SlavePath()}).exitCode, kExitOk);
    ASSERT_EQ(RunHost({"map", "7", "rfc2217://127.0.0.1:1"}).exitCode, kExitOk);
    // This test holds COM6 exclusively, as another program with the port open would.
    CSerialDevice holder;
    ASSERT_TRUE(holder.Open(line.SlavePath(), nullptr));

    struct Case {
        std::vector<std::string> args;
        unsigned step;
        std::string why;
        const char* next;
    };
    const Case cases[] = {
        {{"doctor"}, 1, "no port configured", "try 'vexhost ports'"},
        {{"doctor", "--port", "4"},
         2,
         "adapter-not-plugged-in: does not exist",
         "try 'vexhost ports'"},
        {{"doctor", "--port", "5"}, 2, "is not a character device", "try 'vexhost ports'"},
        {{"doctor", "--port", "6"},
         3,
         "the port is busy, held by another program (pid " + std::to_string(getpid()) + ": ",
         "close the program holding the port"},
        {{"doctor", "--port", "7"}, 3, "refused the connection", "server runs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        ExpectStopsAt(RunHost(c.args, kDoctorMs), c.step, c.why, c.next, kExitPort);
    }
}

// A working port whose far end fails one of the phone's steps.
struct PhoneFaultCase {
    const char* name;
    std::vector<std::string> phone;
    unsigned step;
    const char* why;
    const char* next;
};

void PrintTo(const PhoneFaultCase& c, std::ostream* out) {
    *out << c.name;
}

class VexHostDoctorPhone : public ::testing::TestWithParam<PhoneFaultCase> {};

TEST_P(VexHostDoctorPhone, StopsAtTheStepThePhoneFails) {
    const PhoneFaultCase& c = GetParam();
    CTempStore store;
    CPhoneProcess phone;
    StartPhoneOnPort(phone, c.phone, store, 8);
    ASSERT_FALSE(HasFatalFailure());
    ExpectStopsAt(RunHost({"doctor", "--port", "8"}, kDoctorMs), c.step, c.why, c.next,
                  kExitFailure);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, VexHostDoctorPhone,
    ::testing::Values(
        PhoneFaultCase{"CtsOff",
                       {"--rfc2217", "0", "--cts-rise-after", "600000"},
                       4,
                       "CTS off",
                       "check the cable and that the phone is on"},
        PhoneFaultCase{
            "NoOk", {"--com", "8", "--no-ok"}, 5, "no answer to the AT command", "phone is on"},
        PhoneFaultCase{"NoFrameMode",
                       {"--com", "8", "--fault-rate", "drop-frame=1"},
                       6,
                       "did not take frame mode",
                       "switch the phone off and on"},
        PhoneFaultCase{"NoIdentity",
                       {"--com", "8", "--identity-delay", "600000"},
                       7,
                       "no identity",
                       "switch the phone off and on"}),
    [](const ::testing::TestParamInfo<PhoneFaultCase>& info) {
        return std::string(info.param.name);
    });

TEST(VexHostDoctor, WalksToTheEchoOfAWorkingPhone) {
    CTempStore store;
    CPhoneProcess phone;
    ASSERT_TRUE(
        phone.Start({"--com", "3", "--identity", "Doctor Phone"}, {"VEX_HOME=" + store.Path()}));
    const std::string slave = phone.WaitForReady();
    ASSERT_FALSE(slave.empty());
    const ProgramRun run = RunHost({"doctor", "--port", "3"}, kDoctorMs);
    ASSERT_EQ(run.exitCode, kExitOk) << Describe(run);
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 8u) << Describe(run);
    const char* const parts[] = {"COM3, from the user's choice",
                                 ", a tty",
                                 "the module opened",
                                 "CTS on",
                                 "the phone answered OK",
                                 "frame mode",
                                 "identity: Doctor Phone, device",
                                 "sent and echoed: 1E 00 10 44"};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(Contains(lines[i], " ok ")) << lines[i];
        EXPECT_TRUE(Contains(lines[i], parts[i])) << parts[i] << "\n" << lines[i];
    }
    EXPECT_TRUE(Contains(lines[1], "-> " + slave + ", a tty")) << lines[1];
}

TEST(VexHostDoctor, JsonGivesOneObjectPerStepAndAPhoneWithoutEchoIsNoFailure) {
    CTempStore store;
    CPhoneProcess phone;
    ASSERT_TRUE(phone.Start({"--com", "3", "--no-echo"}, {"VEX_HOME=" + store.Path()}));
    ASSERT_FALSE(phone.WaitForReady().empty());
    const ProgramRun run = RunHost({"doctor", "--port", "3", "--json"}, kDoctorMs);
    ASSERT_EQ(run.exitCode, kExitOk) << Describe(run);
    const std::vector<std::string> lines = Lines(run.output);
    const char* const names[] = {"port", "device", "open",     "cts",
                                 "at",   "frame",  "identity", "echo"};
    ASSERT_EQ(lines.size(), 8u) << Describe(run);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("{\"step\":" + std::to_string(i + 1) + ",\"name\":\"" + names[i] +
                                     "\",\"status\":\"ok\",\"detail\":",
                                 0),
                  0u)
            << lines[i];
    }
    EXPECT_TRUE(Contains(lines[7], "no answer within")) << lines[7];
}

} // namespace
