// The wire trace of a whole exchange, decoded by the host program and held against what the
// phone simulator saw on its end of the line: detection, a three-fragment message each way, a
// damaged frame from the phone, a negative acknowledgement from it and a hang-up.
#include "E2eFixture.h"

#include "support/ProgramRun.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

constexpr uint32_t kPort = 8;
const std::string kIdentity = "E2E Traced Phone";
constexpr size_t kThreeFragments = 300;
constexpr uint32_t kDecodeMs = 30000;

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// One link frame as the decoder prints it.
struct DecodedFrame {
    bool toPhone = false;
    std::string kind; // data, ack or nak
    int64_t type = -1;
    int64_t seq = -1;
    int64_t length = -1; // data frames
    int64_t count = -1;  // data frames
    bool checksumsHold = false;
    std::string data; // data frames, lower-case hex
    std::string line;
};

int64_t HexField(const std::string& line, const std::string& name) {
    std::smatch match;
    return std::regex_search(line, match, std::regex(" " + name + "=0x([0-9A-F]{2})"))
               ? std::stoll(match[1], nullptr, 16)
               : -1;
}

int64_t NumberField(const std::string& line, const std::string& name) {
    std::smatch match;
    return std::regex_search(line, match, std::regex(" " + name + "=([0-9]+)"))
               ? std::stoll(match[1])
               : -1;
}

std::vector<DecodedFrame> DecodedFrames(const std::string& decoded) {
    static const std::regex kFrameLine("(PC>phone|phone>PC)  frame #[0-9]+ (data|ack|nak) ");
    std::vector<DecodedFrame> frames;
    std::istringstream lines(decoded);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, kFrameLine)) {
            continue;
        }
        DecodedFrame frame;
        frame.toPhone = match[1] == "PC>phone";
        frame.kind = match[2];
        frame.type = HexField(line, "type");
        frame.seq = HexField(line, "seq");
        frame.length = NumberField(line, "length");
        frame.count = NumberField(line, "count");
        frame.checksumsHold = line.find("even=ok odd=ok") != std::string::npos;
        std::smatch data;
        if (std::regex_search(line, data, std::regex(" data=([0-9a-f]*)"))) {
            frame.data = data[1];
        }
        frame.line = line;
        frames.push_back(frame);
    }
    return frames;
}

class WireTraceTest : public E2eTest {
protected:
    void SetUp() override {
        tracePath = store.Path() + "/log/trace.txt";
        setenv("VEX_TRACE", tracePath.c_str(), 1);
        E2eTest::SetUp();
    }
    void TearDown() override {
        E2eTest::TearDown();
        unsetenv("VEX_TRACE");
    }

    // Waits until the trace file holds a close record: the port closed and its writer ended.
    bool WaitForClosedTrace() {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kDecodeMs);
        while (ReadWhole(tracePath).find(" close\n") == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::string tracePath;
};

// Field by field: every frame either side wrote is in the trace in the order the phone saw it,
// with the type, sequence byte, length, fragment count, data and checksum verdict the phone
// recorded.
void ExpectSameFrames(const std::vector<DecodedFrame>& decoded,
                      const std::vector<PhoneEvent>& phoneFrames, bool toPhone) {
    std::vector<DecodedFrame> oneWay;
    for (const DecodedFrame& frame : decoded) {
        if (frame.toPhone == toPhone) {
            oneWay.push_back(frame);
        }
    }
    ASSERT_FALSE(phoneFrames.empty());
    ASSERT_EQ(oneWay.size(), phoneFrames.size()) << (toPhone ? "PC>phone" : "phone>PC");
    for (size_t i = 0; i < oneWay.size(); ++i) {
        const DecodedFrame& frame = oneWay[i];
        const PhoneEvent& seen = phoneFrames[i];
        SCOPED_TRACE(frame.line + "\n" + seen.Line());
        EXPECT_EQ(frame.kind, seen.Text("kind"));
        EXPECT_EQ(frame.type, seen.Number("type"));
        EXPECT_EQ(frame.seq, seen.Number("seq"));
        if (frame.kind != "data") {
            continue;
        }
        EXPECT_EQ(frame.length, seen.Number("length"));
        EXPECT_EQ(frame.count, seen.Number("count"));
        const std::string hex = seen.Text("hex");
        EXPECT_EQ(frame.data, hex.substr(2 * kLinkHeaderBytes, 2 * (frame.length - 2)));
        if (toPhone) {
            EXPECT_EQ(frame.checksumsHold, seen.Is("ok", "true"));
        }
    }
}

TEST_F(WireTraceTest, KnownExchangeDecodesAsThePhoneSawIt) {
    // The phone's data frames in: the probe, the identity request, then the message; the
    // fourth (the message's second fragment) is refused once. Its data frames out: the
    // identity reply, then the echo, whose second fragment goes out damaged first.
    CPhoneProcess* phone =
        StartPhone(kPort, kIdentity, {"--nak", "4", "--corrupt", "3", "--hangup-after", "7"});
    ASSERT_NE(phone, nullptr);
    CHostMedia& media = NewMedia();
    ASSERT_TRUE(StartOn(media, kPort, notify));
    DeviceSnapshot device;
    ASSERT_TRUE(WaitForDevice(notify, device));
    CHostStream& stream = NewStream();
    ASSERT_TRUE(OpenRegistered(stream, media, device.id, data));
    ASSERT_TRUE(Echo(stream, data, kThreeFragments));
    // The seventh data frame in ends the line.
    stream.Send(LinkMessage(kEchoType, CountingBody(10)));
    ASSERT_TRUE(log.WaitFor(HostCall::Closed, 1, kReplyTimeoutMs, &data));
    ASSERT_TRUE(WaitForClosedTrace()) << ReadWhole(tracePath);

    const ProgramRun run = RunProgram(BinPath("vexhost"), {"trace", tracePath}, kDecodeMs);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const std::string& decoded = run.output;
    SCOPED_TRACE(decoded);

    // Detection: the AT exchange as text, at 19200 baud, then frame mode at 115200.
    const size_t at = decoded.find("baud rate 19200");
    const size_t atf = decoded.find("PC>phone  text \"at&f\\r\\n\\0\"");
    const size_t ok = decoded.find("phone>PC  text \"OK\\r\\n\"");
    const size_t frameMode = decoded.find("PC>phone  text \"at*zantaplsr\\r\\n\\0\"");
    const size_t fast = decoded.find("baud rate 115200");
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(at < atf && atf < ok && ok < frameMode && frameMode < fast &&
                fast != std::string::npos);
    // The lines the phone took are the lines in the trace.
    const std::vector<PhoneEvent> atLines = PhoneEvents(*phone, "at");
    ASSERT_EQ(atLines.size(), 2u);
    for (const PhoneEvent& line : atLines) {
        EXPECT_NE(decoded.find("PC>phone  text \"" + line.Text("text") + "\\r\\n\\0\""),
                  std::string::npos)
            << line.Line();
    }

    const std::vector<DecodedFrame> frames = DecodedFrames(decoded);
    ExpectSameFrames(frames, PhoneEvents(*phone, "frame", "in"), true);
    ExpectSameFrames(frames, PhoneEvents(*phone, "frame", "out"), false);

    // The damaged frame shows its failed check; the refusal answers the frame it refused.
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const DecodedFrame& f) {
        return !f.toPhone && f.kind == "data" &&
               f.line.find("even=ok odd=bad") != std::string::npos;
    }));
    const auto nak = std::find_if(frames.begin(), frames.end(),
                                  [](const DecodedFrame& f) { return f.kind == "nak"; });
    ASSERT_NE(nak, frames.end());
    EXPECT_EQ(nak->line.find("answers=none"), std::string::npos) << nak->line;
    // Every acknowledgement of the phone answers a frame of the PC.
    for (const DecodedFrame& frame : frames) {
        if (!frame.toPhone && frame.kind == "ack") {
            EXPECT_EQ(frame.line.find("answers=none"), std::string::npos) << frame.line;
        }
    }
    // The hang-up: CTS drops after the last frame, then the port closes.
    const size_t ctsOff = decoded.rfind("CTS off");
    ASSERT_NE(ctsOff, std::string::npos);
    EXPECT_GT(ctsOff, decoded.rfind("frame #"));
    EXPECT_GT(decoded.rfind("close"), ctsOff);
    EXPECT_EQ(decoded.find("trace dropped"), std::string::npos);
}

} // namespace
