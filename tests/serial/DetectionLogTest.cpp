// The detection steps as the module logs them and the host program reads them back, and the
// network addresses that both the module and the host program take or refuse.
#include "serial/DetectionLog.h"
#include "serial/NetworkAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DetectionLog, EveryStepAndProblemReadsBackAlsoAfterTheLogPrefix) {
    for (size_t step = 0; step < static_cast<size_t>(DetectionStep::Count); ++step) {
        for (size_t problem = 0; problem < static_cast<size_t>(OpenProblem::Count); ++problem) {
            for (const char* detail :
                 {"", "/dev/pts/3: flock failed: error 11: Resource temporarily unavailable"}) {
                DetectionNote note;
                note.port = "COM255";
                note.step = static_cast<DetectionStep>(step);
                note.problem = note.step == DetectionStep::OpenFailed
                                   ? static_cast<OpenProblem>(problem)
                                   : OpenProblem::Other;
                note.detail = detail;
                const std::string text = DetectionLogText(note);
                SCOPED_TRACE(text);
                for (const std::string& line :
                     {text, "2027-01-04 19:47:20.801 [17222] VexRSMM: " + text}) {
                    DetectionNote read;
                    ASSERT_TRUE(ParseDetectionLogLine(line, read));
                    EXPECT_EQ(read.port, note.port);
                    EXPECT_EQ(read.step, note.step);
                    EXPECT_EQ(read.problem, note.problem);
                    EXPECT_EQ(read.detail, note.detail);
                }
            }
        }
    }
}

TEST(DetectionLog, OtherLinesAreNoNotes) {
    for (const char* line : {"", "detection: cts on", "COM9 detection: ", "COM9 detection: frame",
                             "COM9 detection: cts onward", "COM9 detection: cts on and off",
                             "COM9 detection: open failed", "COM9 detection: open failed nonsense",
                             "COM9 detection: open failed busy-ish: x", "COM1234 detection: cts on",
                             "xCOM9 detection: cts on", "COMx detection: cts on",
                             "COM9 link counters: frames-sent=0"}) {
        DetectionNote note;
        EXPECT_FALSE(ParseDetectionLogLine(line, note)) << line;
    }
}

TEST(NetworkAddress, TakesHostAndPortAndRefusesWhatNoServerCanBe) {
    const struct {
        const char* address;
        const char* host; // null: refused
        const char* portOrProblem;
    } cases[] = {
        {"127.0.0.1:2217", "127.0.0.1", "2217"},
        {"phone-server:1", "phone-server", "1"},
        {"[::1]:65535", "::1", "65535"},
        {"127.0.0.1", nullptr, "no port"},
        {"127.0.0.1:", nullptr, "no port after the ':'"},
        {"127.0.0.1:0", nullptr, "port 0 is out of range (1..65535)"},
        {"127.0.0.1:65536", nullptr, "port 65536 is out of range (1..65535)"},
        {"127.0.0.1:000000001", nullptr, "out of range"},
        {"127.0.0.1:-5", nullptr, "port '-5' is no number"},
        {":2217", nullptr, "the host is empty"},
        {"[]:2217", nullptr, "the host is empty"},
        {"[::1:2217", nullptr, "'[' is not closed"},
        {"[::1]2217", nullptr, "no port"},
        {"::1:2217", nullptr, "an IPv6 address needs brackets"},
        {"", nullptr, "no port"},
    };
    for (const auto& c : cases) {
        NetworkAddress parsed;
        std::string problem;
        const bool taken = ParseNetworkAddress(c.address, parsed, problem);
        EXPECT_EQ(taken, c.host != nullptr) << c.address << ": " << problem;
        if (c.host != nullptr) {
            EXPECT_EQ(parsed.host, c.host) << c.address;
            EXPECT_EQ(parsed.port, c.portOrProblem) << c.address;
        } else {
            EXPECT_NE(problem.find(c.portOrProblem), std::string::npos)
                << c.address << ": " << problem;
        }
    }
}

TEST(NetworkAddress, ASchemeIsALetterThenLettersDigitsAndPlusMinusDot) {
    for (const char* target : {"rfc2217://h:1", "telnet://h:1", "a+b-c.d://x", "X://"}) {
        EXPECT_TRUE(StartsWithScheme(target)) << target;
    }
    for (const char* target : {"/dev/ttyUSB0", "relative/path", "://x", "1abc://x", "a b://x",
                               "dir/x://y", "telnet:/x"}) {
        EXPECT_FALSE(StartsWithScheme(target)) << target;
    }
}

} // namespace
