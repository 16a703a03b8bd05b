#include "tools/vexphone/NetworkLine.h"

#include "tools/platform/posix/TcpServer.h"

#include <array>

namespace {

using namespace telnet;

constexpr size_t kReadChunk = 4096;
// What may wait for a client at most: the data waits while bytes are unsent, so only answers to
// a client that sends and never reads come near it.
constexpr size_t kMaxUnsent = 256 * 1024;
// The signature command, and what this server answers to it.
constexpr uint8_t kSignature = 0;
const std::string kSignatureText = "vexphone";

// Control values: a query (0, 4, 7, 10, 13) is answered with the line's state, which never
// changes here (no flow control, no break, DTR and RTS on); a setting is confirmed as asked.
uint8_t ControlAnswer(uint8_t value) {
    switch (value) {
    case 0:
        return kControlNoFlow;
    case 4:
        return 6; // break off
    case 7:
        return kControlDtrOn;
    case 10:
        return kControlRtsOn;
    case 13:
        return 14; // no inbound flow control
    default:
        return value;
    }
}

// A setting's answer: the value asked for, or for a query (0) the one in force.
uint8_t SettingAnswer(uint8_t value, uint8_t inForce) {
    return value == 0 ? inForce : value;
}

// An IPv6 address holds colons, so it needs brackets to keep the port apart: ::1 becomes [::1].
std::string UrlHost(const std::string& host) {
    return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

} // namespace

CNetworkLine::CNetworkLine(NetworkLineOptions options, CReport& report)
    : m_options(std::move(options)), m_report(report) {}

bool CNetworkLine::Open(std::string& error) {
    if (IsUp()) {
        return true;
    }
    uint16_t bound = 0;
    m_listener = ListenTcp(m_options.host, m_options.port, bound, error);
    if (!m_listener.IsOpen()) {
        return false;
    }
    // Kept so that an Open after a hang-up listens on the port bound the first time.
    m_options.port = bound;
    m_path = "rfc2217://" + UrlHost(m_options.host) + ":" + std::to_string(bound);
    return true;
}

void CNetworkLine::HangUp() {
    if (m_client.IsOpen()) {
        EndClient("hangup");
    }
    m_listener.Close();
}

int CNetworkLine::Fd() const {
    return m_client.IsOpen() ? m_client.Get() : m_listener.Get();
}

bool CNetworkLine::TakeHangUp() {
    if (!m_client.IsOpen()) {
        // With no client, Fd gave the listener, so the hang-up is the line's own; with one, only
        // the client goes.
        return true;
    }
    EndClient("lost");
    return false;
}

void CNetworkLine::Accept() {
    CDescriptor client = AcceptTcpClient(m_listener.Get());
    if (!client.IsOpen()) {
        return;
    }
    m_client = std::move(client);
    m_decoder = CDecoder(true);
    m_unsent.clear();
    m_comPortAgreed = false;
    m_modemStateMask = 0xFF;
    m_baudRate = 0;
    // A negative delay means CTS is on from the start; with 0 or more it starts off and the first
    // Poll at or after that time raises it.
    m_cts = m_options.ctsRiseAfterMs < 0;
    m_ctsRiseAt.reset();
    if (!m_cts) {
        m_ctsRiseAt = PhoneClock::now() + Ms(m_options.ctsRiseAfterMs);
    }
    m_newSession = true;
    m_report.Write(CReportEvent("client").Text("state", "connected").Flag("cts", m_cts));
    // The data is binary both ways, without go-ahead; the client offers the COM port option.
    for (const uint8_t verb : {kWill, kDo}) {
        m_decoder.Offer(verb, kOptionBinary, m_unsent);
        m_decoder.Offer(verb, kOptionSuppressGoAhead, m_unsent);
    }
    Flush();
}

void CNetworkLine::EndClient(const char* reason) {
    m_report.Write(CReportEvent("client").Text("state", "gone").Text("reason", reason));
    m_client.Close();
    m_unsent.clear();
    m_ctsRiseAt.reset();
}

TransferResult CNetworkLine::Read(uint8_t* buffer, size_t count) {
    if (!m_client.IsOpen()) {
        Accept();
        return {TransferState::WouldBlock, 0};
    }
    std::array<uint8_t, kReadChunk> raw{};
    // At most count raw bytes are read because the copy below has no check of its own: it relies
    // on decoding never yielding more data than it was fed.
    const TransferResult got = ReadSome(m_client.Get(), raw.data(), std::min(count, raw.size()));
    if (got.state != TransferState::Done) {
        if (got.state != TransferState::WouldBlock) {
            EndClient("left");
        }
        return {TransferState::WouldBlock, 0};
    }
    Received in;
    m_decoder.Feed(raw.data(), got.count, in);
    m_unsent.insert(m_unsent.end(), in.replies.begin(), in.replies.end());
    if (!m_comPortAgreed && m_decoder.ComPortAgreed()) {
        // Before any answer to the settings, so the client knows CTS when its line is set.
        m_comPortAgreed = true;
        NotifyModemState(false);
    }
    for (const ComPortMessage& message : in.comPort) {
        TakeComPort(message);
    }
    if (in.malformed) {
        EndClient("malformed");
        return {TransferState::WouldBlock, 0};
    }
    // Input that held only Telnet commands gives no data, which is not an end of the line.
    if (!Flush() || in.data.empty()) {
        return {TransferState::WouldBlock, 0};
    }
    std::copy(in.data.begin(), in.data.end(), buffer);
    return {TransferState::Done, in.data.size()};
}

TransferResult CNetworkLine::Write(const uint8_t* data, size_t count) {
    // Data is taken whole or not at all. Bytes left from before make the caller wait; if this
    // Flush finds the client gone, the call falls through and the data counts as written.
    if (m_client.IsOpen() && !m_unsent.empty() && Flush() && !m_unsent.empty()) {
        return {TransferState::WouldBlock, 0};
    }
    if (m_client.IsOpen()) {
        EscapeData(data, count, m_unsent);
        Flush();
    }
    return {TransferState::Done, count};
}

// Sends what waits; false when the client is gone.
bool CNetworkLine::Flush() {
    size_t sent = 0;
    while (m_client.IsOpen() && sent < m_unsent.size()) {
        const TransferResult moved =
            SendSome(m_client.Get(), m_unsent.data() + sent, m_unsent.size() - sent);
        if (moved.state == TransferState::WouldBlock) {
            break;
        }
        if (moved.state != TransferState::Done) {
            EndClient("lost");
            // EndClient has emptied m_unsent, so the erase below must not run with the old sent
            // count.
            return false;
        }
        sent += moved.count;
    }
    m_unsent.erase(m_unsent.begin(), m_unsent.begin() + static_cast<std::ptrdiff_t>(sent));
    if (m_unsent.size() > kMaxUnsent) {
        EndClient("not-reading");
    }
    return m_client.IsOpen();
}

void CNetworkLine::TakeComPort(const ComPortMessage& message) {
    const uint8_t answer = message.command + kServerOffset;
    // A command without a value counts as 0, which the settings treat as a query.
    const uint8_t value = message.value.empty() ? 0 : message.value[0];
    switch (message.command) {
    case kSignature:
        AppendComPort(answer, reinterpret_cast<const uint8_t*>(kSignatureText.data()),
                      kSignatureText.size(), m_unsent);
        break;
    case kSetBaudRate: {
        uint32_t rate = 0;
        if (!BaudRateOf(message, rate)) {
            break;
        }
        if (rate != 0) {
            m_baudRate = rate;
            m_report.Write(CReportEvent("baud").Number("rate", rate));
        }
        // Most significant byte first: 115200 is 0x0001C200 and goes out as 00 01 C2 00. A query
        // before any rate was set is answered with 0.
        const std::array<uint8_t, 4> bytes = {
            static_cast<uint8_t>(m_baudRate >> 24), static_cast<uint8_t>(m_baudRate >> 16),
            static_cast<uint8_t>(m_baudRate >> 8), static_cast<uint8_t>(m_baudRate)};
        AppendComPort(answer, bytes.data(), bytes.size(), m_unsent);
        break;
    }
    case kSetDataSize:
        AppendComPortByte(answer, SettingAnswer(value, kDataSize8), m_unsent);
        break;
    case kSetParity:
        AppendComPortByte(answer, SettingAnswer(value, kParityNone), m_unsent);
        break;
    case kSetStopSize:
        AppendComPortByte(answer, SettingAnswer(value, kStopSize1), m_unsent);
        break;
    case kSetControl:
        AppendComPortByte(answer, ControlAnswer(value), m_unsent);
        break;
    case kSetLineStateMask:
    case kPurgeData:
        AppendComPortByte(answer, value, m_unsent);
        break;
    case kSetModemStateMask:
        m_modemStateMask = value;
        AppendComPortByte(answer, value, m_unsent);
        // The new mask may let CTS through for the first time, so the present state follows at
        // once.
        NotifyModemState(false);
        break;
    default:
        break; // flow control notices and unknown commands take no answer
    }
}

// Only a client whose mask takes CTS hears of it.
void CNetworkLine::NotifyModemState(bool changed) {
    if ((m_modemStateMask & (kModemCts | kModemCtsDelta)) == 0) {
        return;
    }
    // The delta bit marks a real change; the notices after agreement or a new mask only state the
    // level. The notice is only queued here, so the caller has to flush.
    const uint8_t state =
        static_cast<uint8_t>((m_cts ? kModemCts : 0) | (changed ? kModemCtsDelta : 0));
    AppendComPortByte(kNotifyModemState + kServerOffset, state & m_modemStateMask, m_unsent);
}

void CNetworkLine::Poll(PhoneTime now) {
    if (m_ctsRiseAt && now >= *m_ctsRiseAt) {
        SetCts(true);
    }
    if (HasBacklog()) {
        Flush();
    }
}

PhoneTime CNetworkLine::NextDeadline() const {
    return m_ctsRiseAt ? *m_ctsRiseAt : PhoneTime::max();
}

bool CNetworkLine::TakeNewSession() {
    const bool fresh = m_newSession;
    m_newSession = false;
    return fresh;
}

bool CNetworkLine::SetCts(bool on) {
    // Any call cancels the timed rise, even one that changes nothing: SetCts(false) before the
    // rise keeps CTS off until another call.
    m_ctsRiseAt.reset();
    if (on == m_cts) {
        return true;
    }
    m_cts = on;
    m_report.Write(CReportEvent("cts").Flag("on", on).Flag("client", m_client.IsOpen()));
    // A change before the COM port option is agreed is not sent; Read reports the level once it
    // is.
    if (m_client.IsOpen() && m_comPortAgreed) {
        NotifyModemState(true);
        Flush();
    }
    return true;
}

size_t CNetworkLine::BytesInFlight() const {
    // Counts bytes as sent, with escapes and Telnet replies, so it can exceed the serial bytes
    // written.
    return m_client.IsOpen() ? m_unsent.size() + UnsentSocketBytes(m_client.Get()) : 0;
}
