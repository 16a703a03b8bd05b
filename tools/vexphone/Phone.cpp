#include "tools/vexphone/Phone.h"
#include "tools/platform/posix/FarEndLine.h"
#include "tools/vexphone/NetworkLine.h"
#include "tools/vexphone/TerminalLine.h"

#include "serial/FrameCodec.h"
#include "tools/platform/Readiness.h"
#include "tools/platform/TerminalText.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

// The rate after plugging in, after a new session and after an exit message.
constexpr unsigned kAtBaud = 19200;
// Takes effect when the switch queued by EnterFrameMode reaches the head of the output, not when
// the command is read.
constexpr unsigned kFrameBaud = 115200;
constexpr size_t kReadChunk = 4096;
// Input waits while this much output is queued: a PC that never reads cannot grow the queue.
constexpr size_t kMaxOutputBacklog = 64 * 1024;
// A frame whose bytes stop coming for this long is given up.
constexpr auto kPartialFrameTimeout = Ms(1000);
// A requested hang-up waits this long at most for the output before it to reach the far end,
// looking every kHangupDrainPoll (the line tells no event when the far end has read it all).
// Bytes just written may not show as waiting on a pseudo-terminal's slave yet (the kernel hands
// them over a moment later), so the line also has to be quiet for kHangupSettle.
constexpr auto kHangupDrainLimit = Ms(1000);
constexpr auto kHangupDrainPoll = Ms(5);
constexpr auto kHangupSettle = Ms(50);
// The gap between the wake-up burst and the frame, or the garbage, that follows it.
constexpr auto kPauseAfterWakeUp = Ms(100);
// A longer line is thrown away up to its newline and reported once.
constexpr size_t kMaxCommandLine = 256 * 1024;
// Counted in bytes; the sample text holds two hex digits for each, so it stops growing at 64
// characters.
constexpr size_t kSkippedSampleBytes = 32;

// A probe is recognised by its type alone and gets no reply message, only the acknowledgement of
// its frame.
constexpr uint8_t kProbeType = 0xDA;
constexpr uint8_t kExitType = 0xD7;
constexpr uint8_t kIdentityType = 0x1B;
const std::vector<uint8_t> kExitBody = {0x00, 0x01, 0x00, 0x12, 0x04, 0x00};
const std::vector<uint8_t> kIdentityRequestBody = {0x00, 0x01, 0x00, 0x15, 0x01, 0x00};
// The identity reply's body up to the text length: counted from the message's first byte, bytes
// 9 to 12 are 16 00 01 01 and byte 15 is the length; the text follows.
const std::vector<uint8_t> kIdentityReplyHead = {0x00, 0x01, 0x00, 0x16, 0x00,
                                                 0x01, 0x01, 0x00, 0x00};
// What --garbage puts before a frame: noise, then the first half of a frame.
const std::vector<uint8_t> kGarbageNoise = {0xA5, 0x00, 0xFF, 0x3C, 0x10};
// Zero bytes of data in the frame whose first half ends the garbage.
constexpr size_t kTruncatedFrameData = 8;

const char* kOk = "OK";
const char* kError = "ERROR";

enum class Handling { Probe, Exit, Identity, Echo };

const char* HandlingName(Handling handling) {
    switch (handling) {
    case Handling::Probe:
        return "probe";
    case Handling::Exit:
        return "exit";
    case Handling::Identity:
        return "identity";
    case Handling::Echo:
        break;
    }
    return "echo";
}

// The four-iterator form of std::equal compares the lengths too, so a body that merely begins with
// the wanted bytes does not match.
bool BodyIs(const AssembledMessage& message, const std::vector<uint8_t>& body) {
    return std::equal(body.begin(), body.end(), message.Body(),
                      message.Body() + message.BodyBytes());
}

// Exit and identity need both the type and the exact body. A message of type 0xD7 with any other
// body falls through to Echo and is sent back.
Handling Classify(const AssembledMessage& message) {
    if (message.Type() == kProbeType) {
        return Handling::Probe;
    }
    if (message.Type() == kExitType && BodyIs(message, kExitBody)) {
        return Handling::Exit;
    }
    if (message.Type() == kIdentityType && BodyIs(message, kIdentityRequestBody)) {
        return Handling::Identity;
    }
    return Handling::Echo;
}

// The length byte lands at offset 15 of the message, after 6 header bytes and the 9 bytes of the
// head. For the identity "AB" the body is the head, then 02 41 42, 12 bytes in all. One byte holds
// the length, so the text has to stay within 255 bytes.
std::vector<uint8_t> IdentityReplyBody(const std::string& identity) {
    std::vector<uint8_t> body = kIdentityReplyHead;
    body.push_back(static_cast<uint8_t>(identity.size()));
    body.insert(body.end(), identity.begin(), identity.end());
    return body;
}

std::vector<uint8_t> GarbageBytes() {
    std::vector<uint8_t> bytes = kGarbageNoise;
    std::array<uint8_t, frame::kBufferBytes> whole{};
    const std::array<uint8_t, kTruncatedFrameData> data{};
    const size_t length =
        frame::BuildDataFrame(whole.data(), frame::kPcAddress, frame::kPhoneAddress, kProbeType,
                              data.data(), data.size(), 1, frame::kSeqFirstFragment);
    // The half is rounded down. It begins like a real frame, so the receiver meets a frame start
    // whose remainder never comes, directly followed by the next real bytes.
    bytes.insert(bytes.end(), whole.begin(), whole.begin() + length / 2);
    return bytes;
}

// Hex digits, optionally separated by white space, two to a byte.
bool ParseHex(const std::string& text, std::vector<uint8_t>& bytes) {
    // Holds the first digit of a pair until its partner comes; -1 means that no digit is waiting.
    // White space may even split a pair: "4 1" gives 0x41.
    int high = -1;
    for (const char c : text) {
        // The casts matter: the character functions are undefined for a negative char.
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            continue;
        }
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
        const int digit = std::isdigit(static_cast<unsigned char>(c)) != 0
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            // For "aF" this is 10 << 4 | 15, which is 0xAF.
            bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    // An odd number of digits fails, with the whole pairs already in the vector. Empty text
    // succeeds with no bytes, so callers check the size themselves.
    return high < 0;
}

// A host name decides for the network line, even when a device is given as well.
std::unique_ptr<CPhoneLine> MakeLine(const PhoneOptions& options, CReport& report) {
    if (!options.rfc2217.host.empty()) {
        return std::make_unique<CNetworkLine>(options.rfc2217, report);
    }
    return std::make_unique<CTerminalLine>(options.device);
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace

CPhone::CPhone(PhoneOptions options, CReport& report, int announceFd)
    : m_options(std::move(options)), m_report(report), m_announceFd(announceFd),
      m_line(MakeLine(m_options, report)),
      m_link(m_options.comNumber != 0 ? CComLink::PathForCom(m_options.comNumber)
                                      : m_options.linkPath,
             m_options.comNumber != 0 ? CComLink::Directory::Store : CComLink::Directory::Given),
      m_faults(m_options), m_inputPacer(m_options.paceBaud),
      m_output(m_options.paceBaud, m_options.paceHandoverBytes), m_scanner(frame::kPhoneAddress),
      m_sender(*this) {}

// The link goes first, so that it does not outlive the line it points to.
CPhone::~CPhone() {
    m_link.Remove();
    m_line->Close();
}

bool CPhone::Start(std::string& error) {
    m_now = PhoneClock::now();
    m_report.Write(CReportEvent("start")
                       .Text("identity", m_options.identity)
                       .Text("device", m_options.device)
                       .Number("pace", m_options.paceBaud)
                       .Number("slow", m_options.slowMs)
                       .Number("seed", static_cast<int64_t>(m_options.seed)));
    return BringLineUp(error);
}

// Serves both the first start and each replug. The link is set before the announcement, so whoever
// waits for READY finds it in place.
bool CPhone::BringLineUp(std::string& error) {
    if (!m_line->Open(error) || !m_link.PointAt(m_line->Path(), error)) {
        return false;
    }
    StartAfresh();
    Announce();
    return true;
}

// A phone just plugged in: the AT command state, nothing queued.
void CPhone::StartAfresh() {
    m_line->SetOwnBaudRate(kAtBaud);
    m_output.Clear();
    m_written.fill(0);
    // A Waiting or Blocked left over from the cleared queue would make the loop wait for output
    // that no longer exists.
    m_outputState = FlushResult::Idle;
    m_at.Clear();
    ResetLinkState();
    m_mode = Mode::At;
}

void CPhone::Announce() {
    m_report.Write(
        CReportEvent("line-up").Text("path", m_line->Path()).Text("link", m_link.Path()));
    WriteAll(m_announceFd, "READY " + TerminalText(m_line->Path()) + "\n");
}

// ---- the event loop ----

bool CPhone::Run(int commandFd, int stopFd, std::string& error) {
    m_commandFd = commandFd;
    // A paced line's bytes are timed to a few microseconds; a wait that ends late delays the
    // phone's answers. Without it the phone still works, only with the system's usual lateness.
    static_cast<void>(UseExactWaitTimes());
    // Each pass does what is due, writes what may go out, and only then sleeps, so answers made in
    // the last pass are not held up by the wait. Returns true when asked to quit, and false when
    // the line cannot be brought up or the wait fails.
    while (!m_quit) {
        m_now = PhoneClock::now();
        if (!RunDueWork(m_now, error)) {
            return false;
        }
        FlushOutput(m_now);
        // Has to follow FlushOutput, which may just have emptied the queue or moved the time of
        // the last write.
        HangUpWhenDrained(m_now);
        if (m_quit) {
            break;
        }
        std::array<ReadinessEntry, 3> entries{};
        entries[0] = ReadinessEntry{stopFd, true, false};
        entries[1] = ReadinessEntry{m_commandFd, true, false};
        // Writability is asked for only while output is stuck. An idle line is nearly always
        // writable, and asking then would turn the loop into a busy one.
        entries[2] = ReadinessEntry{m_line->Fd(), LineWantsInput(),
                                    m_outputState == FlushResult::Blocked || m_line->HasBacklog()};
        if (WaitForReadiness(entries.data(), entries.size(), WaitMicroseconds(m_now)) < 0) {
            error = "waiting for the line failed";
            return false;
        }
        // The wait may have lasted long; with the old time, paced input would look as if it had
        // not arrived yet.
        m_now = PhoneClock::now();
        if (entries[0].readable || entries[0].hungUp) {
            Quit("signal");
            break;
        }
        // A hang-up is read as well, because the read is what tells ReadCommands that the input
        // has ended.
        if (entries[1].readable || entries[1].hungUp) {
            ReadCommands(m_now);
        }
        // A command may just have taken the line down, hence the fresh IsUp. Input comes before a
        // hang-up: when both show, the last bytes from the far end are read first and the hang-up
        // is left for a later pass.
        if (m_line->IsUp() && (entries[2].readable || InputArrived(m_now))) {
            ReadLine(m_now);
        } else if (m_line->IsUp() && entries[2].hungUp && m_line->TakeHangUp()) {
            HangUp("line-ended");
        }
        // The line stays open but has a new peer, so the state goes back to that of a fresh phone
        // without a new READY.
        if (m_line->TakeNewSession()) {
            StartAfresh();
            m_report.Write(CReportEvent("session"));
        }
    }
    return true;
}

bool CPhone::RunDueWork(PhoneTime now, std::string& error) {
    if (m_replugAt && now >= *m_replugAt) {
        // Cleared first, since this replug is now being carried out; HangUp or a replug command
        // sets the next one.
        m_replugAt.reset();
        if (!BringLineUp(error)) {
            return false;
        }
    }
    if (m_mode == Mode::Frame && m_scanner.HasPartialFrame() &&
        now - m_lastInput > kPartialFrameTimeout) {
        // Bytes the scanner hands back to OnSkipped here are reported directly as incomplete,
        // instead of being added to the next read's noise.
        m_scanner.DropPartialFrame(*this);
        ReportSkipped("incomplete");
    }
    m_sender.Poll(now);
    m_line->Poll(now);
    return true;
}

void CPhone::HangUpWhenDrained(PhoneTime now) {
    // Three things must hold: nothing queued, nothing written for 50 ms, and nothing on its way in
    // the line. If the far end does not read, the deadline ends the wait instead.
    const bool drained = m_output.IsEmpty() && now - m_lastChunkWritten >= kHangupSettle &&
                         m_line->BytesInFlight() == 0;
    if (m_pendingHangup && (drained || now >= m_hangupDeadline)) {
        // Copied because HangUp clears m_pendingHangup before it reports the reason; a pointer
        // into the stored text would dangle by then.
        const std::string reason = *m_pendingHangup;
        HangUp(reason.c_str());
    }
}

// While paced input is known to wait, the line is not polled: the bytes are taken as they
// arrive (InputArrived).
bool CPhone::LineWantsInput() const {
    return m_line->IsUp() && m_output.PendingBytes() < kMaxOutputBacklog && !m_inputSince;
}

// Stands in for readiness while m_inputSince is set, as LineWantsInput has then switched off
// polling for input.
bool CPhone::InputArrived(PhoneTime now) const {
    return m_line->IsUp() && m_inputSince && m_output.PendingBytes() < kMaxOutputBacklog &&
           now >= m_inputPacer.NextArrival(*m_inputSince);
}

// The earliest of all deadlines, so each kind of timed work in RunDueWork, FlushOutput and
// HangUpWhenDrained needs its time considered here, or it runs only when something else wakes the
// loop.
int64_t CPhone::WaitMicroseconds(PhoneTime now) const {
    PhoneTime wake = std::min(m_sender.NextDeadline(), m_line->NextDeadline());
    // Only Waiting has a time to wake at; Blocked ends when the line becomes writable.
    if (m_outputState == FlushResult::Waiting) {
        wake = std::min(wake, m_output.WakeTime());
    }
    if (m_line->IsUp() && m_inputSince) {
        wake = std::min(wake, m_inputPacer.NextArrival(*m_inputSince));
    }
    if (m_mode == Mode::Frame && m_scanner.HasPartialFrame()) {
        // The extra millisecond is needed because RunDueWork tests with a strict greater-than: at
        // exactly 1000 ms nothing would be dropped, at 1001 ms the frame is.
        wake = std::min(wake, m_lastInput + kPartialFrameTimeout + Ms(1));
    }
    if (m_replugAt) {
        wake = std::min(wake, *m_replugAt);
    }
    if (m_pendingHangup) {
        wake = std::min({wake, m_hangupDeadline, now + kHangupDrainPoll});
    }
    if (wake == PhoneTime::max()) {
        return kWaitForever;
    }
    // Rounded up: a wait that ends before the time finds nothing due and waits again.
    const auto wait = std::chrono::ceil<std::chrono::microseconds>(wake - now);
    // A deadline already past gives 0, which looks at the descriptors without sleeping.
    return std::max<int64_t>(wait.count(), 0);
}

// Takes the input that has crossed the wire by now. Paced input waits from when the line was
// first seen readable; what follows at once waits from the end of what was taken.
void CPhone::ReadLine(PhoneTime now) {
    if (!m_inputSince) {
        m_inputSince = now;
    }
    std::array<uint8_t, kReadChunk> buffer{};
    // The number of bytes the pace lets through between m_inputSince and now, limited to the
    // buffer.
    const size_t allowance = m_inputPacer.Arrived(*m_inputSince, now, buffer.size());
    // Nothing has crossed the wire yet. m_inputSince stays set, so the loop sleeps until the next
    // byte's arrival time instead of polling a line that is already readable.
    if (allowance == 0) {
        return;
    }
    const TransferResult result = m_line->Read(buffer.data(), allowance);
    if (result.state == TransferState::Done) {
        m_inputPacer.Moved(*m_inputSince, result.count);
        // A short read means the line is empty, so polling starts again. A full one may have left
        // bytes behind, and those are timed from the end of the bytes just taken.
        if (result.count < allowance) {
            m_inputSince.reset();
        } else {
            m_inputSince = m_inputPacer.FreeAt();
        }
        m_lastInput = now;
        // On a paced line the bytes taken arrived when the wire time says, not when the loop
        // woke to take them: answers to them start from then.
        if (m_inputPacer.IsPacing()) {
            m_now = m_inputPacer.FreeAt();
        }
        Consume(buffer.data(), result.count);
    } else {
        m_inputSince.reset();
        // WouldBlock is only a false alarm; any other failure means that the line is gone.
        if (result.state != TransferState::WouldBlock) {
            HangUp("line-ended");
        }
    }
}

void CPhone::Consume(const uint8_t* data, size_t count) {
    if (m_muted) {
        OnSkipped(data, count);
        ReportSkipped("muted");
        return;
    }
    // Byte by byte, so that a mode change takes effect at the very next byte.
    for (size_t i = 0; i < count && m_line->IsUp(); ++i) {
        if (m_mode == Mode::At) {
            m_at.Feed(data + i, 1, [this](const std::string& text, AtCommand command) {
                OnAtLine(text, command);
            });
        } else {
            m_scanner.Feed(data + i, 1, *this);
        }
    }
    ReportSkipped("noise");
}

void CPhone::FlushOutput(PhoneTime now) {
    if (!m_line->IsUp()) {
        return;
    }
    // May write several chunks; the callback runs for each one, so its effects fall between that
    // chunk and the next.
    m_outputState = m_output.Flush(
        *m_line, now, [this, now](const OutputChunk& chunk) { OnChunkWritten(chunk, now); });
    if (m_outputState == FlushResult::LineEnded) {
        HangUp("line-ended");
    }
}

void CPhone::OnChunkWritten(const OutputChunk& chunk, PhoneTime now) {
    // Restarts the quiet time that HangUpWhenDrained asks for.
    m_lastChunkWritten = now;
    // The frame kind is the index, so m_written needs a slot for each WireFrame value.
    ++m_written[static_cast<size_t>(chunk.frame)];
    switch (chunk.tag) {
    case ChunkTag::Ack:
        m_sender.OnLineActivity(now);
        break;
    case ChunkTag::DataFrame:
        // The sender learns of its frame when it is written, not when it is queued; on a slow or
        // paced line the two can lie far apart.
        m_sender.OnFrameWritten(now);
        break;
    case ChunkTag::SwitchBaud:
        // By now the chunks queued earlier have been written at the old rate.
        m_line->SetOwnBaudRate(chunk.baud);
        break;
    case ChunkTag::CtsDrop:
        m_line->SetCts(false);
        break;
    case ChunkTag::None:
        break;
    }
}

// ---- commands ----

void CPhone::ReadCommands(PhoneTime now) {
    // A line may be spread over several reads: m_commandBuffer keeps its beginning until the
    // newline comes. Text without a final newline is not executed when the input ends.
    std::array<uint8_t, kReadChunk> buffer{};
    const TransferResult result = ReadSome(m_commandFd, buffer.data(), buffer.size());
    if (result.state == TransferState::WouldBlock) {
        return;
    }
    if (result.state != TransferState::Done) {
        // Ended input stays readable, so keeping the descriptor would wake the loop without pause.
        // Unless quitOnEof is set, the phone runs on without commands.
        m_commandFd = -1;
        if (m_options.quitOnEof) {
            Quit("end-of-input");
        }
        return;
    }
    // Commands that follow a quit in the same read are not executed.
    for (size_t i = 0; i < result.count && !m_quit; ++i) {
        const char c = static_cast<char>(buffer[i]);
        if (c == '\n') {
            if (!m_commandOverflow) {
                ExecuteCommand(m_commandBuffer, now);
            }
            m_commandBuffer.clear();
            m_commandOverflow = false;
        } else if (m_commandBuffer.size() < kMaxCommandLine) {
            // The first byte beyond the limit sets the overflow flag and makes the report; the
            // rest is swallowed until the newline clears both buffer and flag.
            m_commandBuffer += c;
        } else if (!m_commandOverflow) {
            m_commandOverflow = true;
            m_report.Write(CReportEvent("command").Flag("ok", false).Text("error", "too long"));
        }
    }
}

void CPhone::ExecuteCommand(const std::string& line, PhoneTime now) {
    std::string text = line;
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    const size_t space = text.find(' ');
    const std::string word = text.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : text.substr(space + 1);
    std::string error;
    bool ok = true;
    if (word == "send") {
        ok = QueueCommandMessage(rest, error, now);
    } else if (word == "raw") {
        ok = WriteRawBytes(rest, error);
    } else if (word == "cts") {
        ok = SetCtsByCommand(rest, error);
    } else if (word == "hangup") {
        HangUp("command");
    } else if (word == "mute") {
        m_muted = true;
    } else if (word == "replug") {
        HangUp("replug");
        m_replugAt = now; // at once, whatever --replug-after says
    } else if (word != "quit" && !word.empty()) {
        ok = false;
        error = "unknown command '" + word + "'";
    }
    if (!word.empty()) {
        m_report.Write(
            CReportEvent("command").Text("command", word).Flag("ok", ok).Text("error", error));
    }
    if (!ok) {
        WriteAll(kStandardError, "vexphone: " + TerminalText(error) + "\n");
    }
    if (word == "quit") {
        Quit("command");
    }
}

bool CPhone::QueueCommandMessage(const std::string& hex, std::string& error, PhoneTime now) {
    std::vector<uint8_t> bytes;
    // Six bytes exactly are enough and give an empty body.
    if (!ParseHex(hex, bytes) || bytes.size() < frame::kHeaderBytes) {
        error = "send needs the hex of a link message of at least 6 bytes";
        return false;
    }
    if (m_mode != Mode::Frame) {
        error = "send needs frame mode";
        return false;
    }
    OutgoingMessage message;
    // Of the header only the type is used; the other five bytes, any length among them, are
    // ignored, and the body is simply what follows the header.
    message.type = bytes[3];
    message.body.assign(bytes.begin() + frame::kHeaderBytes, bytes.end());
    // The --slow delay is not added here, as it is for replies.
    message.notBefore = now;
    message.purpose = "command";
    if (!m_sender.Queue(std::move(message))) {
        error = "the message needs more than 255 frames, or the send queue is full";
        return false;
    }
    return true;
}

bool CPhone::SetCtsByCommand(const std::string& state, std::string& error) {
    if (state != "on" && state != "off") {
        error = "cts needs on or off";
        return false;
    }
    // A false return means that the line has no way to show CTS, not that the state was already
    // the wanted one.
    if (!m_line->SetCts(state == "on")) {
        error = "this line cannot show CTS";
        return false;
    }
    return true;
}

// The bytes go straight to the output queue in either mode. They bypass PushFrame, so they take no
// frame index and meet no injected fault.
bool CPhone::WriteRawBytes(const std::string& hex, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ParseHex(hex, bytes) || bytes.empty()) {
        error = "raw needs hex bytes";
        return false;
    }
    if (!m_line->IsUp()) {
        error = "the line is down";
        return false;
    }
    // Reported before the bytes are moved into the chunk and the vector is left without them.
    m_report.Write(CReportEvent("raw").Hex("hex", bytes.data(), bytes.size()));
    OutputChunk chunk;
    chunk.bytes = std::move(bytes);
    m_output.Push(std::move(chunk));
    return true;
}

// ---- the AT command state ----

void CPhone::OnAtLine(const std::string& text, AtCommand command) {
    const bool accepted = command == AtCommand::ResetDefaults || command == AtCommand::FrameMode;
    std::string answer;
    // With noOk an accepted command still takes effect below, just without an answer.
    if (accepted && !m_options.noOk) {
        answer = kOk;
    } else if (command == AtCommand::Other) {
        answer = kError;
    }
    m_report.Write(CReportEvent("at")
                       .Text("text", text)
                       .Text("command", AtCommandName(command))
                       .Number("baud", m_line->BaudRate())
                       .Text("answer", answer));
    if (!answer.empty()) {
        PushAnswer(Bytes("\r\n" + answer + "\r\n"));
    }
    // Comes after the answer is queued: the baud switch then stands behind the OK, which therefore
    // still goes out at the old rate.
    if (command == AtCommand::FrameMode) {
        EnterFrameMode("at*zantaplsr");
    }
}

// ---- frame mode, receiving ----

void CPhone::OnFrame(const ScannedFrame& received) {
    if (received.isAck) {
        OnAckFrame(received);
    } else {
        OnDataFrame(received);
    }
}

// Only gathers; ReportSkipped makes the event. The counts go on after the sample is full.
void CPhone::OnSkipped(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (data[i] == frame::kWakeUpByte) {
            ++m_wakeUpBytes;
        }
        if (m_skippedSample.size() < kSkippedSampleBytes * 2) {
            m_skippedSample += HexText(data + i, 1);
        }
    }
    m_skippedBytes += count;
}

void CPhone::ReportSkipped(const char* reason) {
    if (m_skippedBytes == 0) {
        return;
    }
    m_report.Write(CReportEvent("skipped")
                       .Text("reason", reason)
                       .Number("bytes", static_cast<int64_t>(m_skippedBytes))
                       .Number("wakeup", static_cast<int64_t>(m_wakeUpBytes))
                       .Text("sample", m_skippedSample));
    m_skippedBytes = 0;
    m_wakeUpBytes = 0;
    m_skippedSample.clear();
}

// Without a report no frame event is put together: a phone timed by the benchmarks would
// otherwise spend a fifth of its work on each frame, before its answer, on events it discards.
void CPhone::ReportFrameIn(const ScannedFrame& received, uint64_t index, const char* verdict) {
    if (!m_report.IsKept()) {
        return;
    }
    CReportEvent event("frame");
    event.Text("dir", "in")
        .Text("kind", received.isAck
                          ? ((received.sequence & frame::kSeqNoAckOrNegative) != 0 ? "nak" : "ack")
                          : "data")
        .Number("type", received.type)
        .Number("seq", received.sequence)
        .Number("length", received.lengthField)
        .Flag("ok", received.checksumOk);
    if (!received.isAck) {
        event.Number("count", received.fragmentCount).Number("index", static_cast<int64_t>(index));
    }
    event.Text("verdict", verdict)
        .Number("baud", m_line->BaudRate())
        .Hex("hex", received.bytes, received.size);
    m_report.Write(event);
}

void CPhone::OnAckFrame(const ScannedFrame& received) {
    // A damaged frame takes no index, so fault positions count only frames with a good checksum.
    if (!received.checksumOk) {
        ReportFrameIn(received, 0, "bad-checksum");
        return;
    }
    const uint64_t index = ++m_acksIn;
    // A lost acknowledgement is kept from the sender, which then has to act as if none had come.
    if (Strikes(FaultKind::LoseAck, index)) {
        ReportFrameIn(received, index, "lost");
        return;
    }
    ReportFrameIn(received, index, "taken");
    m_sender.OnAck(received.type, received.sequence, m_now);
}

void CPhone::OnDataFrame(const ScannedFrame& received) {
    if (!received.checksumOk) {
        ReportFrameIn(received, 0, "bad-checksum");
        // No acknowledgement goes out for a damaged frame, and it cannot trigger a hang-up either.
        m_receiver.OnChecksumFailed();
        return;
    }
    const uint64_t index = ++m_dataFramesIn;
    const uint8_t number = received.sequence & frame::kSeqNumberMask;
    // The same frame number with the negative bit set, which turns the acknowledgement into a
    // refusal.
    const uint8_t negative = number | frame::kSeqNoAckOrNegative;
    const bool wantsAck = (received.sequence & frame::kSeqNoAckOrNegative) == 0;
    // Neither this branch nor the next shows the frame to m_receiver, so a repetition of it is
    // judged as if it were new.
    if (Strikes(FaultKind::DropFrame, index)) {
        ReportFrameIn(received, index, "dropped");
    } else if (Strikes(FaultKind::Nak, index)) {
        ReportFrameIn(received, index, "refused");
        // Sent even when the frame asked for no acknowledgement.
        SendAck(received.type, negative);
    } else {
        const ReceiveVerdict verdict = m_receiver.Judge(received);
        ReportFrameIn(received, index, ReceiveVerdictName(verdict));
        // wantsAck is tested first, so no drop-ack fault is reported where there was nothing to
        // drop.
        if (wantsAck && !Strikes(FaultKind::DropAck, index)) {
            // A repeated frame is answered with the negative bit. The acknowledgement is queued
            // before Assemble runs, so it goes out ahead of any reply to the message.
            SendAck(received.type, verdict == ReceiveVerdict::Repeat ? negative : number);
        }
        if (verdict == ReceiveVerdict::TakeIn) {
            Assemble(received);
        }
    }
    // Dropped and refused frames count towards a hang-up as well.
    AfterDataFrame(index);
}

void CPhone::AfterDataFrame(uint64_t index) {
    if (m_pendingHangup || !m_line->IsUp()) {
        return;
    }
    // Frame indices begin at 1 and run on across replugs, so 0 matches no frame and any other
    // value matches once in a run.
    if (index == m_options.hangupAfterFrames) {
        // Only noted here; the line ends once the acknowledgement and other output have drained or
        // the deadline passes.
        m_pendingHangup = "hangup-after";
    } else if (Strikes(FaultKind::Hangup, index)) {
        m_pendingHangup = "fault";
    } else {
        return;
    }
    m_hangupDeadline = m_now + kHangupDrainLimit;
}

void CPhone::Assemble(const ScannedFrame& received) {
    const AssemblyResult result = m_assembler.Add(received);
    // Reported before the outcome, so the loss of the older fragments shows ahead of the message
    // completed by the same frame.
    if (m_assembler.AbandonedFragments() != 0) {
        m_report.Write(
            CReportEvent("assembly")
                .Text("result", "abandoned")
                .Number("fragments", static_cast<int64_t>(m_assembler.AbandonedFragments())));
    }
    if (result == AssemblyResult::Refused) {
        m_report.Write(CReportEvent("assembly").Text("result", "refused").Number("fragments", 0));
    } else if (result == AssemblyResult::Complete) {
        HandleMessage(m_assembler.Message());
    }
}

void CPhone::HandleMessage(const AssembledMessage& message) {
    const Handling handling = Classify(message);
    // Written before the handling, because an exit message resets the assembler that the message
    // came from.
    m_report.Write(CReportEvent("message")
                       .Text("dir", "in")
                       .Number("type", message.Type())
                       .Number("length", static_cast<int64_t>(message.BodyBytes()))
                       .Number("fragments", static_cast<int64_t>(message.fragments))
                       .Text("handling", HandlingName(handling))
                       .Hex("header", message.bytes.data(), frame::kHeaderBytes)
                       .Hex("body", message.Body(), message.BodyBytes()));
    switch (handling) {
    case Handling::Probe:
        break;
    case Handling::Exit:
        // The message must not be used after this call, for the same reason.
        EnterAtState("exit-message");
        break;
    case Handling::Identity:
        // The identity delay comes on top of --slow: with 20 ms and 300 ms the reply may start 320
        // ms after the request.
        QueueReply(kIdentityType, IdentityReplyBody(m_options.identity),
                   Ms(m_options.identityDelayMs), "identity-reply");
        break;
    case Handling::Echo:
        if (m_options.noEcho) {
            break;
        }
        QueueReply(message.Type(),
                   std::vector<uint8_t>(message.Body(), message.Body() + message.BodyBytes()),
                   PhoneDuration::zero(), "echo");
        break;
    }
}

// ---- frame mode, sending ----

bool CPhone::Strikes(FaultKind kind, uint64_t index) {
    // A hit is reported on the spot, so ask only where the fault will really be carried out.
    if (!m_faults.Strikes(kind, index)) {
        return false;
    }
    m_report.Write(CReportEvent("fault")
                       .Text("kind", FaultName(kind))
                       .Number("index", static_cast<int64_t>(index)));
    return true;
}

void CPhone::QueueReply(uint8_t type, std::vector<uint8_t> body, PhoneDuration delay,
                        const char* purpose) {
    OutgoingMessage reply;
    reply.type = type;
    reply.body = std::move(body);
    // m_now can be the wire time of the request's last byte, set by ReadLine, so the delay does
    // not grow with the loop's lateness.
    reply.notBefore = m_now + Ms(m_options.slowMs) + delay;
    reply.purpose = purpose;
    // A full queue loses the reply; the report is the only trace of it.
    if (!m_sender.Queue(std::move(reply))) {
        m_report.Write(CReportEvent("message")
                           .Text("dir", "out")
                           .Number("type", type)
                           .Text("purpose", purpose)
                           .Text("result", "queue-full"));
    }
}

void CPhone::SendAck(uint8_t type, uint8_t sequence) {
    std::vector<uint8_t> bytes(frame::kAckFrameBytes);
    frame::BuildAckFrame(bytes.data(), frame::kPcAddress, frame::kPhoneAddress, type, sequence);
    // Acknowledgements and refusals share this count, while data frames have their own.
    const uint64_t index = ++m_acksOut;
    const bool damaged = Strikes(FaultKind::CorruptAck, index);
    if (damaged) {
        // Number 5 becomes 4, for example, and no longer fits the checksums.
        bytes[7] ^= 0x01; // the acknowledged number, the checksums left as they were
    }
    OutputChunk chunk;
    chunk.tag = ChunkTag::Ack;
    chunk.notBefore = m_now + Ms(m_options.slowMs);
    // Taken from the intended sequence, so a damaged frame is still counted under the kind it was
    // meant to be.
    const bool negative = (sequence & frame::kSeqNoAckOrNegative) != 0;
    if (negative) {
        chunk.frame = damaged ? WireFrame::DamagedNak : WireFrame::Nak;
    } else {
        chunk.frame = damaged ? WireFrame::DamagedAck : WireFrame::Ack;
    }
    PushFrame(std::move(bytes), std::move(chunk), negative ? "nak" : "ack", index, 1);
}

void CPhone::WriteDataFrame(const uint8_t* frameBytes, size_t length, bool wakeUpFirst) {
    // A copy, so that damage done here does not reach the sender's own bytes.
    std::vector<uint8_t> bytes(frameBytes, frameBytes + length);
    const uint64_t index = ++m_dataFramesOut;
    const bool damaged = Strikes(FaultKind::Corrupt, index);
    if (damaged) {
        // Flips all eight bits of the last byte: 0x3C becomes 0xC3.
        bytes.back() ^= 0xFF;
    }
    const int copies = Strikes(FaultKind::Repeat, index) ? 2 : 1;
    OutputChunk chunk;
    chunk.tag = ChunkTag::DataFrame;
    // No --slow here: QueueReply already added it to the message's earliest time.
    chunk.notBefore = m_now;
    chunk.frame = damaged ? WireFrame::DamagedData : WireFrame::Data;
    if (wakeUpFirst) {
        OutputChunk burst;
        burst.bytes.assign(frame::kWakeUpBurstBytes, frame::kWakeUpByte);
        burst.notBefore = m_now;
        m_output.Push(std::move(burst));
        m_report.Write(CReportEvent("wakeup")
                           .Text("dir", "out")
                           .Number("bytes", static_cast<int64_t>(frame::kWakeUpBurstBytes)));
        // The pause belongs to what follows the burst, so it runs from the end of the burst.
        chunk.gapAfterPrevious = kPauseAfterWakeUp;
    }
    PushFrame(std::move(bytes), std::move(chunk), "data", index, copies);
}

void CPhone::PushFrame(std::vector<uint8_t> bytes, OutputChunk chunk, const char* kind,
                       uint64_t index, int copies) {
    // Counts data frames and acknowledgements together, in the order they are queued; index counts
    // only within one kind.
    const uint64_t wireIndex = ++m_framesOut;
    if (Strikes(FaultKind::Garbage, wireIndex)) {
        OutputChunk garbage;
        garbage.bytes = GarbageBytes();
        garbage.frame = WireFrame::Garbage;
        garbage.notBefore = chunk.notBefore;
        garbage.gapAfterPrevious = chunk.gapAfterPrevious;
        // The garbage takes over the pause after the wake-up, and the frame follows it without
        // one.
        chunk.gapAfterPrevious = PhoneDuration::zero();
        m_output.Push(std::move(garbage));
    }
    const bool isAck = bytes[3] == frame::kAckType;
    ReportFrameOut(bytes, kind, index, wireIndex, copies);
    // With two copies the loop runs once and the last copy is pushed below. The extra copy carries
    // no tag, so the sender is told of the frame only when the last one is written.
    for (int copy = 1; copy < copies; ++copy) {
        OutputChunk first;
        first.bytes = bytes;
        first.notBefore = chunk.notBefore;
        first.gapAfterPrevious = chunk.gapAfterPrevious;
        first.frame = chunk.frame;
        chunk.gapAfterPrevious = PhoneDuration::zero();
        m_output.Push(std::move(first));
    }
    // Acknowledgements have an index of their own that could be equal by chance, so they are ruled
    // out.
    if (!isAck && index == m_options.ctsDropFrame) {
        PushCtsDrop(std::move(bytes), std::move(chunk));
        return;
    }
    chunk.bytes = std::move(bytes);
    m_output.Push(std::move(chunk));
}

void CPhone::ReportFrameOut(const std::vector<uint8_t>& bytes, const char* kind, uint64_t index,
                            uint64_t wireIndex, int copies) {
    if (!m_report.IsKept()) {
        return;
    }
    // The phone's own frames are well formed: the fields sit where the codec put them.
    const bool isAck = bytes[3] == frame::kAckType;
    const size_t lengthField = static_cast<size_t>(bytes[4] << 8 | bytes[5]);
    // The length field counts the data plus these two bytes. With a length of 10, the 8 data bytes
    // begin at 6, the fragment count is at 14 and the sequence at 15.
    const size_t trailer = frame::kHeaderBytes + lengthField - 2; // fragment count, sequence
    CReportEvent event("frame");
    event.Text("dir", "out")
        .Text("kind", kind)
        .Number("type", isAck ? bytes[6] : bytes[3])
        .Number("seq", isAck ? bytes[7] : bytes[trailer + 1])
        .Number("length", static_cast<int64_t>(lengthField));
    if (!isAck) {
        event.Number("count", bytes[trailer]);
    }
    event.Number("index", static_cast<int64_t>(index))
        .Number("wire_index", static_cast<int64_t>(wireIndex))
        .Number("copies", copies)
        .Hex("hex", bytes.data(), bytes.size());
    m_report.Write(event);
}

// The frame's first bytes go out, then CTS drops and the rest is lost, as when the cable is
// pulled in the middle of it.
void CPhone::PushCtsDrop(std::vector<uint8_t> bytes, OutputChunk chunk) {
    // A setting beyond the frame's size sends the whole frame before CTS drops.
    const size_t kept = std::min(bytes.size(), m_options.ctsDropBytes);
    m_report.Write(
        CReportEvent("fault").Text("kind", "cts-drop").Number("bytes", static_cast<int64_t>(kept)));
    chunk.bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept));
    // A chunk of its own behind the kept bytes, so CTS changes only after they are written.
    OutputChunk drop;
    drop.tag = ChunkTag::CtsDrop;
    m_output.Push(std::move(chunk));
    m_output.Push(std::move(drop));
}

// For AT answers, which are no frames and so take no index or fault.
void CPhone::PushAnswer(std::vector<uint8_t> bytes) {
    OutputChunk chunk;
    chunk.bytes = std::move(bytes);
    chunk.notBefore = m_now + Ms(m_options.slowMs);
    m_output.Push(std::move(chunk));
}

void CPhone::OnMessageDone(const OutgoingMessage& message, SendOutcome outcome) {
    m_report.Write(CReportEvent("message")
                       .Text("dir", "out")
                       .Number("type", message.type)
                       .Number("length", static_cast<int64_t>(message.body.size()))
                       .Text("purpose", message.purpose)
                       .Text("result", SendOutcomeName(outcome))
                       .Hex("body", message.body.data(), message.body.size()));
}

// ---- modes and the line ----

void CPhone::ResetLinkState() {
    // Runs inside the scanner's own Feed when an exit message arrives, so Reset has to be allowed
    // there. Output already queued is left alone; only HangUp and StartAfresh clear that.
    m_scanner.Reset();
    m_receiver.Reset();
    m_assembler.Reset();
    m_sender.Reset();
}

void CPhone::SwitchOwnBaudRateLater(unsigned baud) {
    OutputChunk chunk;
    chunk.tag = ChunkTag::SwitchBaud;
    chunk.baud = baud;
    // The same delay as the answer queued just before, so the switch adds no wait of its own.
    chunk.notBefore = m_now + Ms(m_options.slowMs);
    m_output.Push(std::move(chunk));
}

void CPhone::EnterFrameMode(const char* reason) {
    // Input is read as frames from the next byte on, while the rate changes only when the queue
    // gets there.
    m_mode = Mode::Frame;
    ResetLinkState();
    SwitchOwnBaudRateLater(kFrameBaud);
    m_report.Write(CReportEvent("mode").Text("mode", "frame").Text("reason", reason));
}

void CPhone::EnterAtState(const char* reason) {
    m_mode = Mode::At;
    m_at.Clear();
    ResetLinkState();
    // The acknowledgement of the exit frame is already queued ahead of this, so it still leaves at
    // the frame rate.
    SwitchOwnBaudRateLater(kAtBaud);
    m_report.Write(CReportEvent("mode").Text("mode", "at").Text("reason", reason));
}

void CPhone::HangUp(const char* reason) {
    // Cleared even when the line is already down, so an old request cannot end the next
    // connection.
    m_pendingHangup.reset();
    if (!m_line->IsUp()) {
        return;
    }
    // Fetched while the line is still up, for the event written after it has ended.
    const std::string path = m_line->Path();
    ReportWritten();
    m_line->HangUp();
    m_output.Clear();
    m_outputState = FlushResult::Idle;
    ResetLinkState();
    m_mode = Mode::At;
    m_report.Write(CReportEvent("hangup").Text("reason", reason).Text("path", path));
    // A negative value leaves the line down until a replug command; 0 brings it back in the next
    // pass.
    if (m_options.replugAfterMs >= 0) {
        m_replugAt = m_now + Ms(m_options.replugAfterMs);
    }
}

// The frames written whole on the line that ends now. What was still queued or half written
// when it ended is not in it: the other side never had it whole.
void CPhone::ReportWritten() {
    const auto count = [this](WireFrame frame) {
        return static_cast<int64_t>(m_written[static_cast<size_t>(frame)]);
    };
    m_report.Write(CReportEvent("written")
                       .Number("data", count(WireFrame::Data))
                       .Number("damaged_data", count(WireFrame::DamagedData))
                       .Number("acks", count(WireFrame::Ack))
                       .Number("damaged_acks", count(WireFrame::DamagedAck))
                       .Number("naks", count(WireFrame::Nak))
                       .Number("damaged_naks", count(WireFrame::DamagedNak))
                       .Number("garbage", count(WireFrame::Garbage)));
    // Keeps the next line's counts apart from this one's.
    m_written.fill(0);
}

void CPhone::Quit(const char* reason) {
    // After a hang-up the counts have already been reported. Output still queued is not waited
    // for: the loop ends without another flush.
    if (m_line->IsUp()) {
        ReportWritten();
    }
    m_quit = true;
    m_report.Write(CReportEvent("quit").Text("reason", reason));
}
