// The phone simulator, run as its own process: the tests play the PC on the pseudo-terminal's
// slave with plain termios calls and check the wire and the phone's report.
#include "serial/FrameCodec.h"
#include "support/LinkMessages.h"
#include "support/PhoneProcess.h"
#include "support/TempStore.h"
#include "tools/vexphone/FrameScanner.h"
#include "tools/vexphone/Report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kTimeoutMs = 10000;
// Long enough for the phone's three-second acknowledgement wait and its retry.
constexpr int kRetryTimeoutMs = 12000;
constexpr uint8_t kProbeType = 0xDA;
constexpr uint8_t kIdentityType = 0x1B;
constexpr uint8_t kExitType = 0xD7;
const Bytes kProbeBody = {0x00, 0x01, 0x00, 0x00};
const Bytes kIdentityRequestBody = {0x00, 0x01, 0x00, 0x15, 0x01, 0x00};
const Bytes kExitBody = {0x00, 0x01, 0x00, 0x12, 0x04, 0x00};
// The phone's acknowledgement of the probe sent with 0x60, worked out by hand.
const Bytes kProbeAck = {0x1E, 0x10, 0x00, 0x7F, 0x00, 0x02, 0xDA, 0x00, 0xC4, 0x6D};

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes DataFrame(uint8_t type, const Bytes& data, uint8_t count, uint8_t sequence) {
    Bytes frameBytes(frame::kBufferBytes);
    frameBytes.resize(frame::BuildDataFrame(frameBytes.data(), frame::kPhoneAddress,
                                            frame::kPcAddress, type, data.data(), data.size(),
                                            count, sequence));
    return frameBytes;
}

// A data frame as the phone sends it.
Bytes PhoneDataFrame(uint8_t type, const Bytes& data, uint8_t count, uint8_t sequence) {
    Bytes frameBytes(frame::kBufferBytes);
    frameBytes.resize(frame::BuildDataFrame(frameBytes.data(), frame::kPcAddress,
                                            frame::kPhoneAddress, type, data.data(), data.size(),
                                            count, sequence));
    return frameBytes;
}

Bytes AckFrom(uint8_t destination, uint8_t source, uint8_t type, uint8_t sequence) {
    Bytes frameBytes(frame::kAckFrameBytes);
    frame::BuildAckFrame(frameBytes.data(), destination, source, type, sequence);
    return frameBytes;
}

// The PC's acknowledgement of a phone frame, and the phone's of a PC frame.
Bytes AckFrame(uint8_t type, uint8_t sequence) {
    return AckFrom(frame::kPhoneAddress, frame::kPcAddress, type, sequence);
}
Bytes PhoneAck(uint8_t type, uint8_t sequence) {
    return AckFrom(frame::kPcAddress, frame::kPhoneAddress, type, sequence);
}

// A frame from the phone, taken apart.
struct PhoneFrame {
    Bytes bytes;
    bool IsAck() const { return bytes[3] == frame::kAckType; }
    size_t LengthField() const { return static_cast<size_t>(bytes[4] << 8 | bytes[5]); }
    Bytes Data() const {
        return Bytes(bytes.begin() + frame::kHeaderBytes,
                     bytes.begin() + frame::kHeaderBytes + LengthField() - 2);
    }
    uint8_t Count() const { return bytes[frame::kHeaderBytes + LengthField() - 2]; }
    uint8_t Sequence() const {
        return IsAck() ? bytes[7] : bytes[frame::kHeaderBytes + LengthField() - 1];
    }
    bool ChecksumsGood() const {
        const size_t body = IsAck() ? 8 : frame::kHeaderBytes + LengthField();
        return CFrameScanner::ChecksumsMatch(bytes.data(), bytes.size(), body);
    }
};

// The PC's end of the line: the slave side of the phone's pseudo-terminal.
class CPcLine {
public:
    ~CPcLine() { Close(); }

    bool Open(const std::string& path) {
        m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios settings{};
        if (m_fd < 0 || tcgetattr(m_fd, &settings) != 0) {
            return false;
        }
        cfmakeraw(&settings);
        return tcsetattr(m_fd, TCSANOW, &settings) == 0;
    }
    void Close() {
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    bool SetBaud(speed_t speed) {
        termios settings{};
        return tcgetattr(m_fd, &settings) == 0 && cfsetispeed(&settings, speed) == 0 &&
               cfsetospeed(&settings, speed) == 0 && tcsetattr(m_fd, TCSANOW, &settings) == 0;
    }

    bool Write(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = write(m_fd, bytes.data() + done, bytes.size() - done);
            if (put > 0) {
                done += static_cast<size_t>(put);
            } else if (put < 0 && errno == EAGAIN) {
                Drain(); // the phone may be waiting for us to take its answers
                pollfd entry{m_fd, POLLOUT, 0};
                if (poll(&entry, 1, kTimeoutMs) <= 0) {
                    return false;
                }
            } else {
                return false;
            }
        }
        return true;
    }

    // Exactly count bytes, or fewer when the time-out passes first.
    Bytes Read(size_t count, int timeoutMs = kTimeoutMs) {
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < count) {
            if (!WaitReadable(end)) {
                break;
            }
            uint8_t byte = 0;
            const ssize_t n = read(m_fd, &byte, 1);
            if (n <= 0) {
                break;
            }
            got.push_back(byte);
        }
        return got;
    }

    // The next frame from the phone; bytes before its start byte are kept in Skipped().
    std::optional<PhoneFrame> ReadFrame(int timeoutMs = kTimeoutMs) {
        for (;;) {
            const Bytes start = Read(1, timeoutMs);
            if (start.empty()) {
                return std::nullopt;
            }
            if (start[0] != frame::kStartByte) {
                m_skipped.push_back(start[0]);
                continue;
            }
            PhoneFrame found{start};
            const Bytes header = Read(frame::kHeaderBytes - 1, timeoutMs);
            found.bytes.insert(found.bytes.end(), header.begin(), header.end());
            if (found.bytes.size() != frame::kHeaderBytes) {
                return std::nullopt;
            }
            const size_t total =
                found.IsAck() ? frame::kAckFrameBytes : frame::DataFrameBytes(found.LengthField());
            const Bytes rest = Read(total - frame::kHeaderBytes, timeoutMs);
            found.bytes.insert(found.bytes.end(), rest.begin(), rest.end());
            if (found.bytes.size() != total) {
                return std::nullopt;
            }
            return found;
        }
    }

    // Reads until the bytes read end with tail; what came before it, or nothing on time-out.
    std::optional<Bytes> ReadUntil(const Bytes& tail, int timeoutMs = kTimeoutMs) {
        Bytes got;
        while (got.size() < tail.size() ||
               !std::equal(tail.begin(), tail.end(), got.end() - tail.size())) {
            const Bytes byte = Read(1, timeoutMs);
            if (byte.empty()) {
                return std::nullopt;
            }
            got.push_back(byte[0]);
        }
        return Bytes(got.begin(), got.end() - tail.size());
    }

    // True once the far end has hung up: POLLHUP, and a read gives end of file or EIO.
    bool WaitForHangup(int timeoutMs = kTimeoutMs) {
        pollfd entry{m_fd, POLLIN, 0};
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (poll(&entry, 1, RemainingMs(end)) > 0 && (entry.revents & POLLHUP) != 0) {
                uint8_t byte = 0;
                const ssize_t n = read(m_fd, &byte, 1);
                return n == 0 || (n < 0 && errno == EIO);
            }
            if ((entry.revents & POLLIN) != 0) {
                Drain();
            }
        }
        return false;
    }

    void Drain() {
        uint8_t buffer[4096];
        while (read(m_fd, buffer, sizeof(buffer)) > 0) {
        }
    }

    const Bytes& Skipped() const { return m_skipped; }
    void ClearSkipped() { m_skipped.clear(); }

private:
    static int RemainingMs(std::chrono::steady_clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    bool WaitReadable(std::chrono::steady_clock::time_point end) {
        pollfd entry{m_fd, POLLIN, 0};
        return poll(&entry, 1, RemainingMs(end)) > 0 && (entry.revents & POLLIN) != 0;
    }

    int m_fd = -1;
    Bytes m_skipped;
};

// A fresh store directory for one test, removed afterwards.
class CTempHome {
public:
    CTempHome() {
        const char* root = std::getenv("VEX_HOME_ROOT");
        std::string pattern = std::string(root != nullptr ? root : "/tmp") + "/vexphone-XXXXXX";
        m_path = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~CTempHome() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }
    std::string Env() const { return "VEX_HOME=" + m_path; }
    std::string ComLink(int n) const { return m_path + "/dosdevices/com" + std::to_string(n); }

private:
    std::string m_path;
};

std::string LinkTargetOf(const std::string& link) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(link, error);
    return error ? std::string() : target.string();
}

PhoneEventMatch EventNamed(const std::string& name) {
    return [name](const PhoneEvent& e) { return e.Is("event", name); };
}

PhoneEventMatch FaultEvent(const std::string& kind, int64_t index) {
    return [kind, index](const PhoneEvent& e) {
        return e.Is("event", "fault") && e.Is("kind", kind) && e.Is("index", index);
    };
}

PhoneEventMatch MessageIn(const std::string& handling) {
    return [handling](const PhoneEvent& e) {
        return e.Is("event", "message") && e.Is("dir", "in") && e.Is("handling", handling);
    };
}

// The phone and the PC's line, taken through the AT exchange into frame mode at 115200 baud.
class VexPhoneSession : public ::testing::Test {
protected:
    void StartPhone(const std::vector<std::string>& args) {
        ASSERT_TRUE(m_phone.Start(args, {m_home.Env()}));
        m_slave = m_phone.WaitForReady();
        ASSERT_FALSE(m_slave.empty()) << m_phone.ErrorOutput();
        ASSERT_TRUE(m_pc.Open(m_slave));
    }

    void EnterFrameMode() {
        ASSERT_TRUE(m_pc.SetBaud(B19200));
        ASSERT_TRUE(m_pc.Write(Text(std::string("at*zantaplsr\r\n") + '\0')));
        ASSERT_TRUE(m_phone.WaitForEvent(
            [](const PhoneEvent& e) { return e.Is("event", "mode") && e.Is("mode", "frame"); }));
        ASSERT_TRUE(m_pc.SetBaud(B115200));
        ASSERT_TRUE(m_pc.ReadUntil(Text("\r\nOK\r\n")));
    }

    // Sends a data frame and returns the phone's answer: its next acknowledgement. Data frames
    // that come first are kept for NextDataFrame.
    std::optional<PhoneFrame> Exchange(const Bytes& frameBytes) {
        EXPECT_TRUE(m_pc.Write(frameBytes));
        for (;;) {
            std::optional<PhoneFrame> next = m_pc.ReadFrame();
            if (!next || next->IsAck()) {
                return next;
            }
            m_dataFrames.push_back(*next);
        }
    }

    std::optional<PhoneFrame> NextDataFrame(int timeoutMs = kTimeoutMs) {
        if (m_dataFrames.empty()) {
            return m_pc.ReadFrame(timeoutMs);
        }
        const PhoneFrame first = m_dataFrames.front();
        m_dataFrames.erase(m_dataFrames.begin());
        return first;
    }

    void Restart(const std::vector<std::string>& args) {
        m_phone.Stop();
        m_pc.Close();
        m_dataFrames.clear();
        StartPhone(args);
    }

    void ExpectAnswer(const Bytes& frameBytes, uint8_t type, uint8_t sequence) {
        const std::optional<PhoneFrame> answer = Exchange(frameBytes);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->bytes, PhoneAck(type, sequence)) << "seq " << int(sequence);
    }

    // A 300-byte body in three fragments of the given type, each answered, and then its echo
    // from the phone in three fragments, each acknowledged; the echo's body.
    Bytes EchoThreeFragments(const Bytes& body, uint8_t type) {
        const uint8_t sequences[] = {0x60, 0x01, 0x02};
        for (uint8_t k = 0; k < 3; ++k) {
            const Bytes part(body.begin() + k * 120,
                             body.begin() + std::min<size_t>(300, k * 120 + 120));
            ExpectAnswer(DataFrame(type, part, static_cast<uint8_t>(3 - k), sequences[k]), type, k);
        }
        Bytes echoed;
        for (uint8_t k = 0; k < 3; ++k) {
            const std::optional<PhoneFrame> part = m_pc.ReadFrame();
            if (!part) {
                ADD_FAILURE() << "no fragment " << int(k) << " of the echo";
                return echoed;
            }
            EXPECT_EQ(part->bytes[3], type);
            EXPECT_EQ(part->Count(), 3 - k);
            EXPECT_EQ(part->Sequence(), sequences[k]);
            EXPECT_TRUE(part->ChecksumsGood());
            const Bytes data = part->Data();
            echoed.insert(echoed.end(), data.begin(), data.end());
            EXPECT_TRUE(m_pc.Write(AckFrame(type, k)));
        }
        return echoed;
    }

    CTempHome m_home;
    CPhoneProcess m_phone;
    std::string m_slave;
    CPcLine m_pc;
    std::vector<PhoneFrame> m_dataFrames;
};

// ---- the command line ----

struct CommandLineCase {
    std::vector<std::string> args;
    int exitCode;
    std::string stderrHas;
    std::string stdoutHas{}; // empty: anything
};

TEST(VexPhoneCommandLine, HelpAndBadOptionsGiveTheirExitCodes) {
    const std::vector<CommandLineCase> cases = {
        {{"--help"}, 0, "", "--drop-ack N"},
        {{"--version"}, 0, "", "vexphone " VEX_VERSION "\n"},
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--bogus=1"}, 2, "unknown option '--bogus'"},
        {{"--com", "0"}, 2, "--com needs"},
        {{"--com=0"}, 2, "--com needs"},
        {{"--com="}, 2, "--com needs"},
        {{"--com", "256"}, 2, "--com needs"},
        {{"--slow"}, 2, "--slow needs"},
        {{"--pace", "12345"}, 2, "--pace needs"},
        {{"--pace-handover", "0"}, 2, "--pace-handover needs"},
        {{"--pace-handover", "256"}, 2, "--pace-handover needs"},
        {{"--drop-ack", "0"}, 2, "--drop-ack needs"},
        {{"--nak", "1,x"}, 2, "--nak needs"},
        {{"--fault-rate", "nak=1.5"}, 2, "probability"},
        {{"--fault-rate", "lost=0.1"}, 2, "does not name a fault"},
        {{"--identity", std::string(256, 'x')}, 2, "--identity needs"},
        {{"--device", "/dev/null", "--com", "3"}, 2, "cannot be used with --device"},
        {{"--com", "3", "--link", "/tmp/x"}, 2, "give one of them"},
        {{"--device", "/nonexistent/ttyX"},
         1,
         "cannot open the device /nonexistent/ttyX: open failed: error 2: No such file or "
         "directory"},
        {{"--report", "/nonexistent/dir/report"},
         1,
         "report /nonexistent/dir/report: open failed: error 2: No such file or directory"},
        {{"--device", "/etc/passwd"}, 2, "is no terminal or serial device"},
        {{"--link", "/nonexistent/dir/phone"}, 1, "directory /nonexistent/dir does not exist"},
        {{"--rfc2217", "127.0.0.1:65536"}, 2, "--rfc2217 needs"},
        {{"--rfc2217", ":5"}, 2, "--rfc2217 needs"},
        {{"--rfc2217", "192.0.2.1:5"}, 2, "serves on loopback only"},
        {{"--rfc2217", "0", "--device", "/dev/null"}, 2, "cannot be used with --device"},
        {{"--cts-rise-after", "100"}, 2, "need --rfc2217"},
        {{"--rfc2217", "0", "--cts-drop-at", "0:5"}, 2, "--cts-drop-at needs"},
        {{"--rfc2217", "0", "--cts-drop-at", "5"}, 2, "--cts-drop-at needs"},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        CPhoneProcess phone;
        ASSERT_TRUE(phone.Start(c.args));
        EXPECT_EQ(phone.WaitForExit(), c.exitCode);
        EXPECT_NE(phone.ErrorOutput().find(c.stderrHas), std::string::npos) << phone.ErrorOutput();
        EXPECT_NE(phone.OtherOutput().find(c.stdoutHas), std::string::npos) << phone.OtherOutput();
    }
}

// The report's file is the user's to name, through a link as well, but a link must lead to a
// regular file: one to a device, or to a FIFO that someone opened and never reads, is refused at
// once instead of being written to or waited on.
TEST(VexPhoneReport, ALinkThatLeadsToNoRegularFileIsRefused) {
    CTempStore folder;
    const std::string fifo = folder.Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int idleReader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(idleReader, 0);
    for (const std::string& target : {std::string("/dev/null"), fifo}) {
        SCOPED_TRACE(target);
        const std::string link = folder.Path() + "/report-link";
        std::filesystem::remove(link);
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        CPhoneProcess phone;
        ASSERT_TRUE(phone.Start({"--com", "3", "--report", link}, {"VEX_HOME=" + folder.Path()}));
        EXPECT_EQ(phone.WaitForExit(), 1);
        EXPECT_NE(phone.ErrorOutput().find("cannot write the report " + link + ": "),
                  std::string::npos)
            << phone.ErrorOutput();
    }
    close(idleReader);
}

// ---- a whole session ----

TEST_F(VexPhoneSession, AtExchangeProbeIdentityAndExit) {
    StartPhone({"--com", "7", "--identity", "Test Phone 9"});
    EXPECT_EQ(LinkTargetOf(m_home.ComLink(7)), m_slave);
    // The end of standard input does not end the phone; SIGTERM does, below.
    m_phone.CloseInput();

    // The baud rate of each command is read back from the line as the PC set it.
    ASSERT_TRUE(m_pc.SetBaud(B9600));
    ASSERT_TRUE(m_pc.Write(Text(std::string("at&f\r\n") + '\0')));
    EXPECT_EQ(m_pc.Read(6), Text("\r\nOK\r\n"));
    ASSERT_TRUE(m_pc.SetBaud(B19200));
    ASSERT_TRUE(m_pc.Write(Text(std::string("AT*ZANTAPLSR\r\n") + '\0')));
    EXPECT_EQ(m_pc.Read(6), Text("\r\nOK\r\n"));
    const auto reset = m_phone.WaitForEvent(EventNamed("at"));
    ASSERT_TRUE(reset);
    EXPECT_TRUE(reset->Is("command", "reset") && reset->Is("baud", 9600)) << reset->Line();
    const auto enter = m_phone.WaitForEvent(EventNamed("at"), kTimeoutMs, reset->Index() + 1);
    ASSERT_TRUE(enter);
    EXPECT_TRUE(enter->Is("command", "frame-mode") && enter->Is("baud", 19200)) << enter->Line();
    ASSERT_TRUE(m_pc.SetBaud(B115200));

    Bytes wakeAndProbe(frame::kWakeUpBurstBytes, frame::kWakeUpByte);
    const Bytes probe = DataFrame(kProbeType, kProbeBody, 1, 0x60);
    wakeAndProbe.insert(wakeAndProbe.end(), probe.begin(), probe.end());
    const std::optional<PhoneFrame> probeAck = Exchange(wakeAndProbe);
    ASSERT_TRUE(probeAck);
    EXPECT_EQ(probeAck->bytes, kProbeAck);
    EXPECT_TRUE(m_pc.Skipped().empty()); // the "OK" was read before

    ExpectAnswer(DataFrame(kIdentityType, kIdentityRequestBody, 1, 0x41), kIdentityType, 0x01);
    const std::optional<PhoneFrame> reply = m_pc.ReadFrame();
    ASSERT_TRUE(reply);
    const Bytes& r = reply->bytes;
    const std::string text = "Test Phone 9";
    ASSERT_GE(r.size(), 16 + text.size());
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), (Bytes{0x1E, 0x10, 0x00, kIdentityType}));
    EXPECT_EQ(Bytes(r.begin() + 9, r.begin() + 13), (Bytes{0x16, 0x00, 0x01, 0x01}));
    EXPECT_EQ(r[15], text.size());
    EXPECT_EQ(std::string(r.begin() + 16, r.begin() + 16 + text.size()), text);
    EXPECT_EQ(reply->Count(), 1);
    EXPECT_EQ(reply->Sequence(), 0x60); // the phone's first frame after frame mode began
    EXPECT_TRUE(reply->ChecksumsGood());
    ASSERT_TRUE(m_pc.Write(AckFrame(kIdentityType, 0x00)));
    EXPECT_TRUE(m_phone.WaitForEvent([](const PhoneEvent& e) {
        return e.Is("event", "message") && e.Is("purpose", "identity-reply") &&
               e.Is("result", "acked");
    }));

    ExpectAnswer(DataFrame(kExitType, kExitBody, 1, 0x42), kExitType, 0x02);
    ASSERT_TRUE(m_phone.WaitForEvent([](const PhoneEvent& e) {
        return e.Is("event", "mode") && e.Is("mode", "at") && e.Is("reason", "exit-message");
    }));
    ASSERT_TRUE(m_pc.SetBaud(B19200));
    ASSERT_TRUE(m_pc.Write(Text(std::string("at&f\r\n") + '\0')));
    EXPECT_EQ(m_pc.Read(6), Text("\r\nOK\r\n"));

    ASSERT_TRUE(m_phone.SendSignal(SIGTERM));
    EXPECT_EQ(m_phone.WaitForExit(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(m_home.ComLink(7)));
}

TEST_F(VexPhoneSession, EchoesAThreeFragmentMessageOnAPacedLine) {
    StartPhone({"--pace", "115200"});
    EnterFrameMode();
    Bytes body(300);
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<uint8_t>(i * 7);
    }
    EXPECT_EQ(EchoThreeFragments(body, 0x42), body);
    const auto in = m_phone.WaitForEvent(MessageIn("echo"));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->Number("fragments"), 3);
    // The line was busy a moment ago: no wake-up burst before the echo.
    EXPECT_TRUE(m_pc.Skipped().empty());

    // A message of the phone's own, given on its standard input, carries on the numbering.
    ASSERT_TRUE(m_phone.SendCommand("send 1e1000440005 0a0b0c"));
    const std::optional<PhoneFrame> own = m_pc.ReadFrame();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->bytes, PhoneDataFrame(0x44, {0x0A, 0x0B, 0x0C}, 1, 0x43));
    ASSERT_TRUE(m_pc.Write(AckFrame(0x44, 0x03)));
    EXPECT_TRUE(m_phone.WaitForEvent([](const PhoneEvent& e) {
        return e.Is("event", "message") && e.Is("purpose", "command") && e.Is("result", "acked");
    }));
    EXPECT_EQ(m_phone.Stop(), 0);
}

// Handed over sixteen bytes at a time, the frames still come whole, the end of each at once.
TEST_F(VexPhoneSession, EchoesAThreeFragmentMessageHandedOverInSixteenByteParts) {
    StartPhone({"--pace", "115200", "--pace-handover", "16"});
    EnterFrameMode();
    const Bytes body = CountingBody(300);
    EXPECT_EQ(EchoThreeFragments(body, 0x42), body);
    EXPECT_EQ(m_phone.Stop(), 0);
}

// The phone wakes a little early for the last byte of each frame it sends; it must still give
// no byte before its wire time, nor take one.
TEST_F(VexPhoneSession, APacedLineTakesAtLeastTheWireTimeOfAFrameAndItsAcknowledgement) {
    constexpr unsigned kBaud = 115200;
    constexpr int64_t kBitsPerByte = 10;
    StartPhone({"--pace", std::to_string(kBaud)});
    EnterFrameMode();
    const uint8_t type = 0x42;
    const Bytes frame = DataFrame(type, Bytes(120, 0x5A), 1, 0x60);
    const auto start = std::chrono::steady_clock::now();
    ExpectAnswer(frame, type, 0);
    const auto took = std::chrono::steady_clock::now() - start;
    const auto wireTime =
        std::chrono::microseconds(static_cast<int64_t>(frame.size() + frame::kAckFrameBytes) *
                                  kBitsPerByte * 1000000 / kBaud);
    EXPECT_GE(took, wireTime);
    EXPECT_EQ(m_phone.Stop(), 0);
}

TEST_F(VexPhoneSession, WakesAnIdleLineBeforeItsFirstFrame) {
    StartPhone({});
    EnterFrameMode();
    ASSERT_TRUE(m_phone.SendCommand("send 1e1000440004 0a0b"));
    const std::optional<PhoneFrame> own = m_pc.ReadFrame();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->bytes, PhoneDataFrame(0x44, {0x0A, 0x0B}, 1, 0x60));
    EXPECT_EQ(m_pc.Skipped(), Bytes(frame::kWakeUpBurstBytes, frame::kWakeUpByte));
}

TEST_F(VexPhoneSession, NoOkAndSlowAnswers) {
    StartPhone({"--no-ok", "--slow", "200"});
    ASSERT_TRUE(m_pc.SetBaud(B19200));
    ASSERT_TRUE(m_pc.Write(Text(std::string("at&f\r\n") + '\0')));
    ASSERT_TRUE(m_pc.Write(Text(std::string("at*zantaplsr\r\n") + '\0')));
    ASSERT_TRUE(m_phone.WaitForEvent(
        [](const PhoneEvent& e) { return e.Is("event", "mode") && e.Is("mode", "frame"); }));
    ASSERT_TRUE(m_pc.SetBaud(B115200));
    // Nothing but the acknowledgement comes back: no "OK" before it.
    ASSERT_TRUE(m_pc.Write(DataFrame(kProbeType, kProbeBody, 1, 0x60)));
    const std::optional<Bytes> before = m_pc.ReadUntil(kProbeAck);
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->empty());
    for (const PhoneEvent& e : m_phone.EventsMatching(EventNamed("at"))) {
        EXPECT_TRUE(e.Is("answer", ""));
    }
}

// ---- faults ----

// What the PC sends and what it must get back; a negative expected answer means none: the
// phone reports the fault instead.
struct Step {
    uint8_t sequence;
    int answer;
};

struct ReceiveFaultCase {
    const char* name;
    std::vector<std::string> flags;
    std::vector<Step> identityRequestSteps;
    const char* fault;
    const char* lastVerdict;
};

TEST_F(VexPhoneSession, ReceivedFrameFaultsShowOnTheWire) {
    const std::vector<ReceiveFaultCase> cases = {
        // Refused outright: the PC restarts its numbering and is taken in.
        {"nak", {"--nak", "2"}, {{0x41, 0x81}, {0x60, 0x00}}, "nak", "taken"},
        // The frame is lost: the PC's retry is new to the phone.
        {"drop-frame", {"--drop-frame", "2"}, {{0x41, -1}, {0x41, 0x01}}, "drop-frame", "taken"},
        // The acknowledgement is lost: the retry is a repeat, answered negatively, and the
        // frame sent again with 0x60 is acknowledged without being taken in twice.
        {"drop-ack",
         {"--drop-ack", "2"},
         {{0x41, -1}, {0x41, 0x81}, {0x60, 0x00}},
         "drop-ack",
         "retransmission"},
    };
    for (const ReceiveFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(c.flags);
        EnterFrameMode();
        ExpectAnswer(DataFrame(kProbeType, kProbeBody, 1, 0x60), kProbeType, 0x00);
        for (const Step& step : c.identityRequestSteps) {
            const Bytes sent = DataFrame(kIdentityType, kIdentityRequestBody, 1, step.sequence);
            if (step.answer < 0) {
                ASSERT_TRUE(m_pc.Write(sent));
                ASSERT_TRUE(m_phone.WaitForEvent(FaultEvent(c.fault, 2)));
                continue;
            }
            // Had the phone answered the lost step, that answer would be read here instead.
            ExpectAnswer(sent, kIdentityType, static_cast<uint8_t>(step.answer));
        }
        ASSERT_TRUE(m_phone.WaitForEvent(MessageIn("identity")));
        const std::optional<PhoneFrame> reply = NextDataFrame();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->bytes[3], kIdentityType);
        const auto frames = m_phone.EventsMatching([](const PhoneEvent& e) {
            return e.Is("event", "frame") && e.Is("dir", "in") && e.Is("type", kIdentityType);
        });
        ASSERT_FALSE(frames.empty());
        EXPECT_TRUE(frames.back().Is("verdict", c.lastVerdict));
        EXPECT_EQ(m_phone.EventsMatching(MessageIn("identity")).size(), 1u);
    }
}

// One frame of a three-fragment message from the PC, the phone's answer to it (negative: none,
// the acknowledgement was dropped) and its verdict.
struct FragmentStep {
    uint8_t fragment; // 0, 1 or 2
    uint8_t sequence;
    int answer;
    const char* verdict;
};

struct LostAnswerCase {
    const char* name;
    std::string dropAcks; // ordinals of the received data frames, the probe being the first
    std::vector<FragmentStep> steps;
};

// However often its answers are lost, the phone takes each fragment in once: a frame that the
// PC sent again under a fresh numbering is acknowledged, not gathered a second time.
TEST_F(VexPhoneSession, LostAnswersToRestartedFragmentsTakeNothingInTwice) {
    const std::vector<LostAnswerCase> cases = {
        // The restarted middle fragment's acknowledgement is lost too: its second try comes
        // with the same sequence byte.
        {"middle fragment",
         "3,5",
         {{0, 0x41, 0x01, "taken"},
          {1, 0x02, -1, "taken"},
          {1, 0x02, 0x82, "repeat"},
          {1, 0x60, -1, "retransmission"},
          {1, 0x60, 0x00, "retransmission"},
          {2, 0x01, 0x01, "taken"}}},
        {"last fragment",
         "4,6",
         {{0, 0x41, 0x01, "taken"},
          {1, 0x02, 0x02, "taken"},
          {2, 0x03, -1, "taken"},
          {2, 0x03, 0x83, "repeat"},
          {2, 0x60, -1, "retransmission"},
          {2, 0x60, 0x00, "retransmission"}}},
        // The PC took a late acknowledgement of the middle fragment and sent the last one
        // before the refusal of its repeat reached it; it then restarts the last fragment.
        {"next fragment after the refusal",
         "3",
         {{0, 0x41, 0x01, "taken"},
          {1, 0x02, -1, "taken"},
          {1, 0x02, 0x82, "repeat"},
          {2, 0x03, 0x03, "taken"},
          {2, 0x60, 0x00, "retransmission"}}},
    };
    const uint8_t type = 0x42;
    Bytes body(300);
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<uint8_t>(i * 5 + 1);
    }
    for (const LostAnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        Restart({"--no-echo", "--drop-ack", c.dropAcks});
        EnterFrameMode();
        ExpectAnswer(DataFrame(kProbeType, kProbeBody, 1, 0x60), kProbeType, 0x00);
        int64_t frameOrdinal = 1;
        for (const FragmentStep& step : c.steps) {
            ++frameOrdinal;
            const auto start = body.begin() + step.fragment * 120;
            const Bytes part(start, std::min(body.end(), start + 120));
            const Bytes sent =
                DataFrame(type, part, static_cast<uint8_t>(3 - step.fragment), step.sequence);
            if (step.answer < 0) {
                ASSERT_TRUE(m_pc.Write(sent));
                ASSERT_TRUE(m_phone.WaitForEvent(FaultEvent("drop-ack", frameOrdinal)));
            } else {
                ExpectAnswer(sent, type, static_cast<uint8_t>(step.answer));
            }
            const auto judged = m_phone.WaitForEvent([frameOrdinal](const PhoneEvent& e) {
                return e.Is("event", "frame") && e.Is("dir", "in") && e.Is("index", frameOrdinal);
            });
            ASSERT_TRUE(judged);
            EXPECT_TRUE(judged->Is("verdict", step.verdict))
                << "frame " << frameOrdinal << ": " << judged->Text("verdict");
        }
        // The report is whole once the phone has said it quits.
        ASSERT_TRUE(m_phone.SendCommand("quit"));
        ASSERT_TRUE(m_phone.WaitForEvent(EventNamed("quit")));
        const auto messages = m_phone.EventsMatching(MessageIn("echo"));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].Number("fragments"), 3);
        EXPECT_EQ(messages[0].Text("body"), HexText(body.data(), body.size()));
        EXPECT_TRUE(m_phone.EventsMatching(EventNamed("assembly")).empty());
    }
}

enum class Trigger { Probe, IdentityReply };

struct SendFaultCase {
    const char* name;
    std::vector<std::string> flags;
    Trigger trigger;
};

TEST_F(VexPhoneSession, OutgoingFrameFaultsShowOnTheWire) {
    const std::vector<SendFaultCase> cases = {
        {"corrupt", {"--corrupt", "1"}, Trigger::IdentityReply},
        {"repeat", {"--repeat", "1"}, Trigger::IdentityReply},
        {"corrupt-ack", {"--corrupt-ack", "1"}, Trigger::Probe},
        {"garbage", {"--garbage", "1"}, Trigger::Probe},
    };
    for (const SendFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(c.flags);
        EnterFrameMode();
        ASSERT_TRUE(m_pc.Write(DataFrame(kProbeType, kProbeBody, 1, 0x60)));
        if (c.trigger == Trigger::Probe) {
            if (std::string(c.name) == "corrupt-ack") {
                // The acknowledged number is damaged; the checksums are those of the real one.
                Bytes damaged = kProbeAck;
                damaged[7] ^= 0x01;
                const std::optional<PhoneFrame> ack = m_pc.ReadFrame();
                ASSERT_TRUE(ack);
                EXPECT_EQ(ack->bytes, damaged);
                EXPECT_FALSE(ack->ChecksumsGood());
            } else {
                const std::optional<Bytes> before = m_pc.ReadUntil(kProbeAck);
                ASSERT_TRUE(before);
                // Noise, then a frame cut short.
                ASSERT_FALSE(before->empty());
                EXPECT_NE((*before)[0], frame::kStartByte);
                EXPECT_NE(std::find(before->begin(), before->end(), frame::kStartByte),
                          before->end());
            }
            continue;
        }
        ASSERT_TRUE(m_pc.ReadFrame()); // the probe's acknowledgement
        ASSERT_TRUE(m_pc.Write(DataFrame(kIdentityType, kIdentityRequestBody, 1, 0x41)));
        ASSERT_TRUE(m_pc.ReadFrame()); // its acknowledgement
        const std::optional<PhoneFrame> first = m_pc.ReadFrame();
        ASSERT_TRUE(first);
        // Unacknowledged, the phone sends the frame again about 3 s later (or at once, for
        // the repeat).
        const std::optional<PhoneFrame> second = m_pc.ReadFrame(kRetryTimeoutMs);
        ASSERT_TRUE(second);
        EXPECT_TRUE(second->ChecksumsGood());
        EXPECT_EQ(second->Sequence(), 0x60);
        if (std::string(c.name) == "corrupt") {
            EXPECT_FALSE(first->ChecksumsGood());
            EXPECT_EQ(Bytes(first->bytes.begin(), first->bytes.end() - 1),
                      Bytes(second->bytes.begin(), second->bytes.end() - 1));
        } else {
            EXPECT_EQ(first->bytes, second->bytes);
        }
        ASSERT_TRUE(m_phone.WaitForEvent(FaultEvent(c.name, 1)));
    }
}

// What a line's end reports as written whole on it: the answer to the probe, by its kind.
struct WrittenCase {
    const char* name;
    std::vector<std::string> flags;
    Bytes answer;
    const char* kind; // the field of "written" that counts the answer
};

Bytes DamagedProbeAck() {
    Bytes damaged = kProbeAck;
    damaged[7] ^= 0x01;
    return damaged;
}

TEST_F(VexPhoneSession, LineEndTalliesTheFramesWrittenWholeByKind) {
    const std::vector<WrittenCase> cases = {
        {"plain", {}, kProbeAck, "acks"},
        {"nak", {"--nak", "1"}, PhoneAck(kProbeType, 0x80), "naks"},
        {"corrupt-ack", {"--corrupt-ack", "1"}, DamagedProbeAck(), "damaged_acks"},
        {"garbage", {"--garbage", "1"}, kProbeAck, "acks"}, // the garbage is counted besides
    };
    const char* const fields[] = {"data",         "damaged_data", "acks",
                                  "damaged_acks", "naks",         "damaged_naks"};
    for (const WrittenCase& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(c.flags);
        EnterFrameMode();
        ASSERT_TRUE(m_pc.Write(DataFrame(kProbeType, kProbeBody, 1, 0x60)));
        ASSERT_TRUE(m_pc.ReadUntil(c.answer)); // written whole before the line ends
        ASSERT_TRUE(m_phone.SendCommand("hangup"));
        const std::optional<PhoneEvent> written = m_phone.WaitForEvent(EventNamed("written"));
        ASSERT_TRUE(written);
        for (const char* field : fields) {
            EXPECT_EQ(written->Number(field), std::string(field) == c.kind ? 1 : 0) << field;
        }
        EXPECT_EQ(written->Number("garbage"), std::string(c.name) == "garbage" ? 1 : 0);
    }
}

// ---- the line ----

TEST_F(VexPhoneSession, HangupReplugAndTheComLink) {
    // The value after '=' as well as in the next word.
    StartPhone({"--com=5", "--hangup-after", "1", "--replug-after=200"});
    const std::string first = m_slave;
    EXPECT_EQ(LinkTargetOf(m_home.ComLink(5)), first);
    EnterFrameMode();
    ExpectAnswer(DataFrame(kProbeType, kProbeBody, 1, 0x60), kProbeType, 0x00);
    EXPECT_TRUE(m_pc.WaitForHangup());
    EXPECT_TRUE(m_phone.WaitForEvent([](const PhoneEvent& e) {
        return e.Is("event", "hangup") && e.Is("reason", "hangup-after");
    }));
    m_pc.Close();

    // A fresh phone on a new line, in the AT command state.
    const std::string second = m_phone.WaitForReady();
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, first);
    EXPECT_EQ(LinkTargetOf(m_home.ComLink(5)), second);
    ASSERT_TRUE(m_pc.Open(second));
    ASSERT_TRUE(m_pc.SetBaud(B19200));
    ASSERT_TRUE(m_pc.Write(Text(std::string("at&f\r\n") + '\0')));
    EXPECT_EQ(m_pc.Read(6), Text("\r\nOK\r\n"));

    // Hang-ups on command, and a replug at once.
    ASSERT_TRUE(m_phone.SendCommand("hangup"));
    EXPECT_TRUE(m_pc.WaitForHangup());
    m_pc.Close();
    const std::string third = m_phone.WaitForReady();
    ASSERT_FALSE(third.empty());
    ASSERT_TRUE(m_phone.SendCommand("replug"));
    const std::string fourth = m_phone.WaitForReady();
    ASSERT_FALSE(fourth.empty());
    EXPECT_NE(fourth, third);
    EXPECT_EQ(LinkTargetOf(m_home.ComLink(5)), fourth);

    EXPECT_EQ(m_phone.Stop(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(m_home.ComLink(5)));
}

TEST_F(VexPhoneSession, QuitsAtTheEndOfInputWhenAsked) {
    std::filesystem::create_directories(m_home.Path() + "/links");
    StartPhone({"--quit-on-eof", "--link", m_home.Path() + "/links/phone"});
    EXPECT_EQ(LinkTargetOf(m_home.Path() + "/links/phone"), m_slave);
    m_phone.CloseInput();
    EXPECT_EQ(m_phone.WaitForExit(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(m_home.Path() + "/links/phone"));
}

// ---- untrusted input ----

TEST_F(VexPhoneSession, SurvivesArbitraryBytesInBothStates) {
    StartPhone({});
    std::mt19937 random(20240601);
    auto noise = [&random](size_t count, bool framey) {
        Bytes bytes(count);
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(random());
            // Plenty of start bytes and addresses, so that headers are tried and rejected.
            if (framey && random() % 4 == 0) {
                b = random() % 2 == 0 ? frame::kStartByte : 0x00;
            }
        }
        return bytes;
    };
    ASSERT_TRUE(m_pc.SetBaud(B19200));
    for (int round = 0; round < 64; ++round) {
        ASSERT_TRUE(m_pc.Write(noise(1 + random() % 8192, false)));
        m_pc.Drain();
    }
    ASSERT_TRUE(m_pc.Write(Text("\r"))); // ends whatever line the noise left open
    EnterFrameMode();
    size_t sentInFrameMode = 2; // the LF and NUL after the frame-mode command
    for (int round = 0; round < 64; ++round) {
        const Bytes bytes = noise(1 + random() % 8192, true);
        sentInFrameMode += bytes.size();
        ASSERT_TRUE(m_pc.Write(bytes));
        m_pc.Drain();
    }
    // Zero bytes end any frame the noise left begun; then the phone answers as ever.
    const Bytes probe = DataFrame(kProbeType, kProbeBody, 1, 0x60);
    ASSERT_TRUE(m_pc.Write(Bytes(kMaxScannedFrame, 0x00)));
    ASSERT_TRUE(m_pc.Write(probe));
    sentInFrameMode += kMaxScannedFrame + probe.size();
    EXPECT_TRUE(m_pc.ReadUntil(kProbeAck));
    ASSERT_TRUE(m_phone.IsRunning());
    EXPECT_EQ(m_phone.Stop(), 0);

    // Every byte is accounted for: left out as noise, or part of a frame found.
    const auto frameStart = m_phone.WaitForEvent(
        [](const PhoneEvent& e) { return e.Is("event", "mode") && e.Is("mode", "frame"); });
    ASSERT_TRUE(frameStart);
    size_t accounted = 0;
    for (const PhoneEvent& e : m_phone.EventsMatching([](const PhoneEvent&) { return true; })) {
        if (e.Index() <= frameStart->Index()) {
            continue;
        }
        if (e.Is("event", "skipped")) {
            accounted += static_cast<size_t>(e.Number("bytes"));
        } else if (e.Is("event", "frame") && e.Is("dir", "in")) {
            accounted += e.Text("hex").size() / 2;
        }
    }
    EXPECT_EQ(accounted, sentInFrameMode);
}

// ---- the frame scanner, in-process: every way of cutting the stream ----

class CCollectingSink : public CScanSink {
public:
    void OnFrame(const ScannedFrame& f) override {
        frames.push_back({Bytes(f.bytes, f.bytes + f.size), f.checksumOk, f.isAck});
    }
    void OnSkipped(const uint8_t*, size_t count) override { skipped += count; }

    struct Found {
        Bytes bytes;
        bool ok;
        bool ack;
    };
    std::vector<Found> frames;
    size_t skipped = 0;
};

TEST(VexPhoneFrameScanner, FindsFramesHoweverTheStreamIsCut) {
    const Bytes good = DataFrame(kProbeType, kProbeBody, 1, 0x60);
    const Bytes odd = DataFrame(kExitType, {0x00, 0x01, 0x00}, 1, 0x41); // with padding
    Bytes bad = DataFrame(0x42, {1, 2, 3, 4}, 1, 0x02);
    bad[8] ^= 0x10;
    const Bytes ack = AckFrame(0x1B, 0x03);
    // Noise: wake-up bytes, a start byte before a real one, a header naming the wrong
    // destination and one announcing a length beyond a fragment.
    const Bytes noise1 = {0x55, 0x55, 0x55, 0x1E};
    const Bytes noise2 = {0x1E, 0x10, 0x00, 0xDA, 0x00, 0x06, 0x1E, 0x00, 0x10, 0x42, 0x01, 0x00};
    Bytes stream;
    for (const Bytes* part :
         std::initializer_list<const Bytes*>{&noise1, &good, &noise2, &bad, &ack, &odd}) {
        stream.insert(stream.end(), part->begin(), part->end());
    }
    const std::vector<std::pair<Bytes, bool>> expected = {
        {good, true}, {bad, false}, {ack, true}, {odd, true}};
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        CFrameScanner scanner(frame::kPhoneAddress);
        CCollectingSink sink;
        scanner.Feed(stream.data(), cut, sink);
        scanner.Feed(stream.data() + cut, stream.size() - cut, sink);
        ASSERT_EQ(sink.frames.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(sink.frames[i].bytes, expected[i].first);
            EXPECT_EQ(sink.frames[i].ok, expected[i].second);
        }
        EXPECT_EQ(sink.skipped, noise1.size() + noise2.size());
        EXPECT_FALSE(scanner.HasPartialFrame());
    }
}

} // namespace
