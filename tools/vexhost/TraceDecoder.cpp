#include "tools/vexhost/TraceDecoder.h"

#include "serial/FrameCodec.h"
#include "tools/vexhost/HexText.h"

#include <cstdio>
#include <sstream>

namespace {

constexpr const char* kWho[] = {"PC>phone", "phone>PC"};
constexpr const char* kLineWho = "line    ";
constexpr double kMicrosPerSecond = 1e6;
constexpr uint8_t kLastPrintable = 0x7E;
constexpr uint8_t kFirstPrintable = 0x20;

bool IsTextByte(uint8_t byte) {
    return (byte >= kFirstPrintable && byte <= kLastPrintable && byte != frame::kWakeUpByte) ||
           byte == '\r' || byte == '\n' || byte == '\0';
}

bool EndsText(uint8_t byte) {
    return byte == '\n' || byte == '\0';
}

bool IsGarbageByte(uint8_t byte) {
    return byte != frame::kStartByte && byte != frame::kWakeUpByte && !IsTextByte(byte);
}

std::string Quoted(const uint8_t* data, size_t count) {
    std::string text = "\"";
    for (size_t i = 0; i < count; ++i) {
        switch (data[i]) {
        case '\r':
            text += "\\r";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\0':
            text += "\\0";
            break;
        case '"':
        case '\\':
            text += '\\';
            text += static_cast<char>(data[i]);
            break;
        default:
            text += static_cast<char>(data[i]);
        }
    }
    return text + "\"";
}

std::string Hex8(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", value);
    return text;
}

std::string LowerHex(const uint8_t* data, size_t count) {
    static const char* const kDigits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0xF];
    }
    return text;
}

// True when every byte at an offset of the given parity XORs to zero: the checksum holds.
bool ParityHolds(const uint8_t* frame, size_t length, size_t parity) {
    uint8_t sum = 0;
    for (size_t i = parity; i < length; i += 2) {
        sum ^= frame[i];
    }
    return sum == 0;
}

std::string Verdicts(const uint8_t* frame, size_t length) {
    return std::string(" even=") + (ParityHolds(frame, length, 0) ? "ok" : "bad") +
           " odd=" + (ParityHolds(frame, length, 1) ? "ok" : "bad");
}

std::string SequenceText(uint8_t sequence) {
    std::string flags;
    if ((sequence & frame::kSeqFirstFragment) != 0) {
        flags += ", first";
    }
    if ((sequence & frame::kSeqReset) != 0) {
        flags += ", reset";
    }
    if ((sequence & frame::kSeqNoAckOrNegative) != 0) {
        flags += ", no-ack";
    }
    return "seq=" + Hex8(sequence) + " (number " +
           std::to_string(sequence & frame::kSeqNumberMask) + flags + ")";
}

bool ParseHexRun(const std::string& hex, std::vector<uint8_t>& bytes) {
    std::string error;
    return hex.size() % 2 == 0 && ParseHex(hex, bytes, error);
}

} // namespace

std::string CTraceDecoder::Feed(const std::string& line) {
    ++m_lineNumber;
    std::istringstream fields(line);
    uint64_t stamp = 0;
    std::string word;
    if (!(fields >> stamp >> word)) {
        return line.empty() ? std::string()
                            : "trace line " + std::to_string(m_lineNumber) +
                                  " is not a record: " + line + "\n";
    }
    ++m_recordCount;
    if (!m_started) {
        m_firstStamp = stamp;
        m_started = true;
    }
    std::string rest;
    std::getline(fields >> std::ws, rest);
    if (word == "tx") {
        return Bytes(kToPhone, stamp, rest);
    }
    if (word == "rx") {
        return Bytes(kFromPhone, stamp, rest);
    }
    return Event(stamp, word, rest);
}

std::string CTraceDecoder::Finish() {
    return FlushAll();
}

std::string CTraceDecoder::Bytes(Direction direction, uint64_t stamp, const std::string& hex) {
    std::vector<uint8_t> bytes;
    if (!ParseHexRun(hex, bytes)) {
        return "trace line " + std::to_string(m_lineNumber) + " has bad hex\n";
    }
    Stream& stream = m_streams[direction];
    stream.bytes.insert(stream.bytes.end(), bytes.begin(), bytes.end());
    stream.stamps.insert(stream.stamps.end(), bytes.size(), stamp);
    return Decode(direction, false);
}

// A line event ends whatever waits in both directions: after a purge, a rate change or a
// close, bytes that came before it cannot belong with bytes that come after it.
std::string CTraceDecoder::Event(uint64_t stamp, const std::string& word, const std::string& rest) {
    std::string out = FlushAll();
    const std::string prefix = Prefix(stamp, kLineWho);
    if (word == "open") {
        out += prefix + "open " + rest + "\n";
    } else if (word == "baud") {
        out += prefix + "baud rate " + rest + "\n";
    } else if (word == "cts") {
        out += prefix + "CTS " + rest + "\n";
    } else if (word == "purge") {
        out += prefix + "purge " + rest + "\n";
    } else if (word == "close") {
        out += prefix + "close\n";
    } else if (word == "dropped") {
        std::istringstream counts(rest);
        std::string records;
        std::string bytes;
        counts >> records >> bytes;
        out += prefix + "trace dropped " + records + " records (" + bytes +
               " bytes) before this point\n";
    } else {
        out += prefix + "unknown record " + word + " " + rest + "\n";
    }
    return out;
}

std::string CTraceDecoder::FlushAll() {
    return Decode(kToPhone, true) + Decode(kFromPhone, true);
}

std::string CTraceDecoder::Decode(Direction direction, bool final) {
    Stream& stream = m_streams[direction];
    std::string out;
    while (!stream.bytes.empty()) {
        std::string unit;
        const size_t used = DecodeUnit(direction, final, unit);
        if (used == 0) {
            break;
        }
        out += Prefix(stream.stamps.front(), kWho[direction]) + unit + "\n";
        stream.bytes.erase(stream.bytes.begin(), stream.bytes.begin() + used);
        stream.stamps.erase(stream.stamps.begin(), stream.stamps.begin() + used);
    }
    return out;
}

size_t CTraceDecoder::DecodeUnit(Direction direction, bool final, std::string& out) {
    const std::vector<uint8_t>& bytes = m_streams[direction].bytes;
    const size_t size = bytes.size();
    const uint8_t first = bytes.front();
    size_t run = 1;
    if (first == frame::kStartByte) {
        size_t length = 0;
        if (size >= frame::kHeaderBytes) {
            const size_t lengthField = static_cast<size_t>(bytes[4]) << 8 | bytes[5];
            const bool isAck = bytes[3] == frame::kAckType;
            if (!isAck && (lengthField < 2 || lengthField - 2 > frame::kMaxReceivedDataPart)) {
                out = "garbage 1 byte: 1E (a start byte with a length field of " +
                      std::to_string(lengthField) + ")";
                return 1;
            }
            length = isAck ? frame::kAckFrameBytes : frame::DataFrameBytes(lengthField);
        }
        if (length != 0 && size >= length) {
            return DecodeFrame(direction, length, out);
        }
        if (!final) {
            return 0;
        }
        out = "cut-off frame, " + std::to_string(size) + " bytes: " + FormatHex(bytes);
        return size;
    }
    if (first == frame::kWakeUpByte) {
        while (run < size && bytes[run] == frame::kWakeUpByte) {
            ++run;
        }
        out = "wake-up burst, " + std::to_string(run) + " bytes of 0x55";
        return run;
    }
    if (IsTextByte(first)) {
        while (!EndsText(bytes[run - 1]) && run < size && IsTextByte(bytes[run])) {
            ++run;
        }
        if (!EndsText(bytes[run - 1]) && run == size && !final) {
            return 0;
        }
        // Commands go out with a terminating zero byte after their line end.
        if (bytes[run - 1] == '\n' && run < size && bytes[run] == '\0') {
            ++run;
        }
        out = "text " + Quoted(bytes.data(), run);
        return run;
    }
    while (run < size && IsGarbageByte(bytes[run])) {
        ++run;
    }
    out = "garbage " + std::to_string(run) + (run == 1 ? " byte: " : " bytes: ") +
          FormatHex(bytes.data(), run);
    return run;
}

size_t CTraceDecoder::DecodeFrame(Direction direction, size_t length, std::string& out) {
    const uint8_t* frame = m_streams[direction].bytes.data();
    const size_t number = ++m_frameCount;
    out = "frame #" + std::to_string(number);
    if (frame[3] == frame::kAckType) {
        out += DescribeAck(direction, frame) + Verdicts(frame, length);
        return length;
    }
    const size_t lengthField = static_cast<size_t>(frame[4]) << 8 | frame[5];
    const size_t trailer = frame::kHeaderBytes + lengthField - 2;
    const uint8_t sequence = frame[trailer + 1];
    out += " data type=" + Hex8(frame[3]) + " dst=" + Hex8(frame[1]) + " src=" + Hex8(frame[2]) +
           " length=" + std::to_string(lengthField) + " count=" + std::to_string(frame[trailer]) +
           " " + SequenceText(sequence) + " pad=" + ((lengthField & 1) != 0 ? "yes" : "no") +
           Verdicts(frame, length) +
           " data=" + LowerHex(frame + frame::kHeaderBytes, lengthField - 2);
    m_frames.push_back({number, direction, frame[3], sequence, false});
    return length;
}

// An acknowledgement answers the latest unanswered data frame of the other direction with its
// type and sequence number.
std::string CTraceDecoder::DescribeAck(Direction direction, const uint8_t* frame) {
    const uint8_t type = frame[6];
    const uint8_t sequence = frame[7];
    const bool negative = (sequence & frame::kSeqNoAckOrNegative) != 0;
    std::string text = std::string(negative ? " nak" : " ack") + " type=" + Hex8(type) +
                       " seq=" + Hex8(sequence) + " dst=" + Hex8(frame[1]) +
                       " src=" + Hex8(frame[2]);
    for (auto it = m_frames.rbegin(); it != m_frames.rend(); ++it) {
        if (it->direction != direction && !it->answered && it->type == type &&
            ((it->sequence ^ sequence) & frame::kSeqNumberMask) == 0) {
            it->answered = true;
            return text + " answers=#" + std::to_string(it->number);
        }
    }
    return text + " answers=none";
}

std::string CTraceDecoder::Prefix(uint64_t stamp, const char* who) const {
    char text[32];
    std::snprintf(text, sizeof(text), "%12.6f  ",
                  static_cast<double>(stamp - m_firstStamp) / kMicrosPerSecond);
    return text + std::string(who) + "  ";
}
