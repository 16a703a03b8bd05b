// The Telnet layer of a network serial port: the byte stream both ways with IAC escaping, the
// option negotiation, and the sub-negotiations of the COM port control option (the commands a
// client sends to set the line and the server's answers and notices). Pure byte handling, with
// no I/O, so that the network port and the phone simulator's server share it and a fuzz target
// can drive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace telnet {

constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;
// The lowest command byte after IAC; a smaller one means the sender did not escape a 0xFF.
constexpr uint8_t kFirstCommand = 240;

constexpr uint8_t kOptionBinary = 0;
constexpr uint8_t kOptionSuppressGoAhead = 3;
constexpr uint8_t kOptionComPort = 44;

// COM port control commands from the client; the server answers with the same command + 100.
enum ComPortCommand : uint8_t {
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kNotifyLineState = 6,
    kNotifyModemState = 7,
    kSetLineStateMask = 10,
    kSetModemStateMask = 11,
    kPurgeData = 12,
};
constexpr uint8_t kServerOffset = 100;

// Values of the commands.
constexpr uint8_t kDataSize8 = 8;
constexpr uint8_t kParityNone = 1;
constexpr uint8_t kStopSize1 = 1;
constexpr uint8_t kControlNoFlow = 1;
constexpr uint8_t kControlDtrOn = 8;
constexpr uint8_t kControlRtsOn = 11;
constexpr uint8_t kPurgeReceive = 1;
constexpr uint8_t kPurgeTransmit = 2;
constexpr uint8_t kPurgeBoth = 3;
constexpr uint8_t kModemCts = 0x10;      // CTS is on
constexpr uint8_t kModemCtsDelta = 0x01; // CTS changed

// The longest sub-negotiation taken; a longer one is malformed input.
constexpr size_t kMaxSubnegotiation = 64;
// The most repeats of requests already refused that go unanswered before the peer counts as
// broken. A peer that took the refusal asks again seldom if ever; one that asks on regardless
// would otherwise have an answer each time and could make the answers pile up without end.
constexpr uint32_t kMaxRepeatedRefusals = 64;

// One sub-negotiation of the COM port option, as received (command byte, then its value).
struct ComPortMessage {
    uint8_t command = 0;
    std::vector<uint8_t> value;
};

// What a run of received bytes held.
struct Received {
    std::vector<uint8_t> data;           // the serial data, unescaped
    std::vector<uint8_t> replies;        // negotiation answers to send back at once
    std::vector<ComPortMessage> comPort; // COM port sub-negotiations, in order
    bool malformed = false;              // the peer broke the protocol; the rest is dropped
};

// Decodes the bytes a peer sends, in pieces of any size, and answers its option negotiation:
// binary transmission both ways and suppressed go-ahead are agreed to, the COM port option as
// the side this decoder plays, every other option refused. Each side of each option has a
// state, and a request is answered only when it changes that state, so two peers never loop: a
// refused request is answered once, and a peer that repeats it past kMaxRepeatedRefusals breaks
// the stream.
class CDecoder {
public:
    // server: the decoder plays the server side of the COM port option (it accepts DO, not WILL).
    explicit CDecoder(bool server) : m_server(server) {}

    // Asks the peer for an option (WILL: we offer it, DO: we ask the peer to do it) and notes
    // it as on, so that the peer's agreement is not answered again.
    void Offer(uint8_t verb, uint8_t option, std::vector<uint8_t>& out);
    // Appends what the bytes hold to out. Once malformed, every later byte is dropped.
    void Feed(const uint8_t* bytes, size_t count, Received& out);
    bool Malformed() const { return m_state == State::Broken; }
    // True when the stream broke because the peer repeated refused requests past the bound.
    bool RefusalIgnored() const { return m_refusalIgnored; }
    // True once the peer agreed to the COM port option (DO from a server, WILL from a client).
    bool ComPortAgreed() const { return m_comPortAgreed; }

private:
    enum class State : uint8_t { Data, Iac, Option, Sub, SubIac, Broken };
    // One side of an option: off, on (also once offered, so that the peer's agreement is not
    // answered again), or off after the peer's request for it was refused.
    enum class Side : uint8_t { Off, On, Refused };

    void TakeCommand(uint8_t byte, Received& out);
    void TakeOption(uint8_t option, Received& out);
    void TakeRepeatedRefusal(Received& out);
    void EndSubnegotiation(Received& out);
    bool Accepts(uint8_t verb, uint8_t option) const;
    void Break(Received& out);

    bool m_server;
    State m_state = State::Data;
    uint8_t m_verb = 0;
    std::vector<uint8_t> m_sub;
    // Per option, the state of our side (we WILL, the peer asks with DO) and of the peer's (it
    // WILLs, we ask with DO), as last answered.
    Side m_ours[256] = {};
    Side m_peers[256] = {};
    uint32_t m_repeatedRefusals = 0;
    bool m_refusalIgnored = false;
    bool m_comPortAgreed = false;
};

// The serial data escaped for the wire: every 0xFF doubled. Appends to out.
void EscapeData(const uint8_t* data, size_t count, std::vector<uint8_t>& out);
// IAC verb option.
void AppendNegotiation(uint8_t verb, uint8_t option, std::vector<uint8_t>& out);
// IAC SB COM-PORT-OPTION command value... IAC SE, the value escaped.
void AppendComPort(uint8_t command, const uint8_t* value, size_t count, std::vector<uint8_t>& out);
void AppendComPortByte(uint8_t command, uint8_t value, std::vector<uint8_t>& out);
// SET-BAUDRATE with the rate as four bytes, high byte first (0 asks for the current rate).
void AppendSetBaudRate(uint32_t rate, std::vector<uint8_t>& out);
// The rate of a SET-BAUDRATE value; false when it is not four bytes.
bool BaudRateOf(const ComPortMessage& message, uint32_t& rate);

} // namespace telnet
