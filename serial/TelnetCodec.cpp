#include "serial/TelnetCodec.h"

namespace telnet {

namespace {

constexpr size_t kBaudRateBytes = 4;

bool IsNegotiationVerb(uint8_t byte) {
    return byte == kWill || byte == kWont || byte == kDo || byte == kDont;
}

} // namespace

void CDecoder::Offer(uint8_t verb, uint8_t option, std::vector<uint8_t>& out) {
    (verb == kWill ? m_ours : m_peers)[option] = Side::On;
    AppendNegotiation(verb, option, out);
}

// Appends to out without clearing it. Only the call that meets the error sets out.malformed;
// Malformed() keeps reporting it afterwards.
void CDecoder::Feed(const uint8_t* bytes, size_t count, Received& out) {
    for (size_t i = 0; i < count && m_state != State::Broken; ++i) {
        const uint8_t byte = bytes[i];
        switch (m_state) {
        case State::Data:
            if (byte == kIac) {
                m_state = State::Iac;
            } else {
                out.data.push_back(byte);
            }
            break;
        case State::Iac:
            TakeCommand(byte, out);
            break;
        case State::Option:
            TakeOption(byte, out);
            break;
        case State::Sub:
            if (byte == kIac) {
                m_state = State::SubIac;
            } else if (m_sub.size() < kMaxSubnegotiation) {
                m_sub.push_back(byte);
            } else {
                Break(out);
            }
            break;
        // Inside a sub-negotiation IAC may only be followed by SE, which ends it, or by a second
        // IAC, which stands for one 0xFF of content.
        case State::SubIac:
            if (byte == kSe) {
                EndSubnegotiation(out);
            } else if (byte == kIac && m_sub.size() < kMaxSubnegotiation) {
                m_sub.push_back(byte);
                m_state = State::Sub;
            } else {
                Break(out);
            }
            break;
        case State::Broken:
            break;
        }
    }
}

// After IAC: an escaped 0xFF, a negotiation, the start of a sub-negotiation, or another command
// (no operation, go-ahead and the like), which carries nothing for a serial line. A byte below
// the commands is a 0xFF the peer did not escape, and SE outside a sub-negotiation is out of
// place: both break the stream.
void CDecoder::TakeCommand(uint8_t byte, Received& out) {
    // The default for commands without operands; the branches below override it when more bytes
    // must follow.
    m_state = State::Data;
    if (byte == kIac) {
        out.data.push_back(kIac);
    } else if (IsNegotiationVerb(byte)) {
        m_verb = byte;
        m_state = State::Option;
    } else if (byte == kSb) {
        m_sub.clear();
        m_state = State::Sub;
    } else if (byte < kFirstCommand || byte == kSe) {
        Break(out);
    }
}

void CDecoder::TakeOption(uint8_t option, Received& out) {
    m_state = State::Data;
    const bool request = m_verb == kDo || m_verb == kWill;
    const bool ours = m_verb == kDo || m_verb == kDont;
    Side& side = ours ? m_ours[option] : m_peers[option];
    const bool agreed = request && Accepts(m_verb, option);
    if (option == kOptionComPort) {
        m_comPortAgreed = agreed;
    }
    if (request && !agreed && side == Side::Refused) {
        TakeRepeatedRefusal(out);
        return;
    }
    const bool wasOn = side == Side::On;
    if (agreed == wasOn && (agreed || !request)) {
        return; // already in that state: answered before
    }
    side = agreed ? Side::On : request ? Side::Refused : Side::Off;
    const uint8_t answer = ours ? (agreed ? kWill : kWont) : (agreed ? kDo : kDont);
    AppendNegotiation(answer, option, out.replies);
}

// A refused request once more leaves the option as it is, so it has no answer; a peer that goes
// on asking past the bound is broken.
void CDecoder::TakeRepeatedRefusal(Received& out) {
    if (++m_repeatedRefusals > kMaxRepeatedRefusals) {
        m_refusalIgnored = true;
        Break(out);
    }
}

bool CDecoder::Accepts(uint8_t verb, uint8_t option) const {
    if (option == kOptionBinary || option == kOptionSuppressGoAhead) {
        return true;
    }
    // The COM port option is offered by the client (WILL) and asked for by the server (DO).
    return option == kOptionComPort && (m_server ? verb == kWill : verb == kDo);
}

void CDecoder::EndSubnegotiation(Received& out) {
    m_state = State::Data;
    if (m_sub.empty()) {
        Break(out);
        return;
    }
    if (m_sub[0] != kOptionComPort || m_sub.size() < 2) {
        return; // another option's sub-negotiation: nothing for the line
    }
    ComPortMessage message;
    message.command = m_sub[1];
    // For example 44 101 0 0 37 128 gives command 101 and the four value bytes of 9600.
    message.value.assign(m_sub.begin() + 2, m_sub.end());
    out.comPort.push_back(std::move(message));
}

void CDecoder::Break(Received& out) {
    m_state = State::Broken;
    // No transition leads out of Broken, so the partial content is of no further use.
    m_sub.clear();
    out.malformed = true;
}

void EscapeData(const uint8_t* data, size_t count, std::vector<uint8_t>& out) {
    out.reserve(out.size() + count);
    for (size_t i = 0; i < count; ++i) {
        out.push_back(data[i]);
        if (data[i] == kIac) {
            out.push_back(kIac);
        }
    }
}

void AppendNegotiation(uint8_t verb, uint8_t option, std::vector<uint8_t>& out) {
    out.insert(out.end(), {kIac, verb, option});
}

void AppendComPort(uint8_t command, const uint8_t* value, size_t count, std::vector<uint8_t>& out) {
    out.insert(out.end(), {kIac, kSb, kOptionComPort});
    // The command goes through the same escaping as the value; only the framing IACs stay single.
    EscapeData(&command, 1, out);
    EscapeData(value, count, out);
    out.insert(out.end(), {kIac, kSe});
}

void AppendComPortByte(uint8_t command, uint8_t value, std::vector<uint8_t>& out) {
    AppendComPort(command, &value, 1, out);
}

void AppendSetBaudRate(uint32_t rate, std::vector<uint8_t>& out) {
    // High byte first whatever the host's byte order: 115200 is 0x0001C200, sent as 00 01 C2 00.
    const uint8_t value[kBaudRateBytes] = {
        static_cast<uint8_t>(rate >> 24), static_cast<uint8_t>(rate >> 16),
        static_cast<uint8_t>(rate >> 8), static_cast<uint8_t>(rate)};
    AppendComPort(kSetBaudRate, value, sizeof(value), out);
}

bool BaudRateOf(const ComPortMessage& message, uint32_t& rate) {
    if (message.value.size() != kBaudRateBytes) {
        return false;
    }
    // Widened before shifting, because a uint8_t promotes to signed int and a high byte of 128 or
    // more would not fit there after the shift by 24. On failure above, rate is left untouched.
    rate = static_cast<uint32_t>(message.value[0]) << 24 |
           static_cast<uint32_t>(message.value[1]) << 16 |
           static_cast<uint32_t>(message.value[2]) << 8 | message.value[3];
    return true;
}

} // namespace telnet
