#include "tools/vexhost/TraceDecoder.h"

#include "serial/FrameCodec.h"
#include "tools/platform/TerminalText.h"
#include "tools/vexhost/HexText.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sstream>

namespace {

constexpr const char* kWho[] = {"PC>phone", "phone>PC"};
constexpr const char* kLineWho = "line    ";
constexpr double kMicrosPerSecond = 1e6;
constexpr uint8_t kLastPrintable = 0x7E;
constexpr uint8_t kFirstPrintable = 0x20;
// A text run without its line end is shown in pieces of this size, so that a phone that never
// ends its line cannot make the decoder hold or look at its text again and again.
constexpr size_t kMaxTextRunBytes = 256;
// The hex of a long record is decoded a piece at a time, so its bytes never wait all at once.
constexpr size_t kHexPieceChars = 2 * 4096;
// The unanswered data frames an acknowledgement may still answer: more than the sequence numbers
// of both directions, so that only frames no acknowledgement can tell apart any more are let go.
constexpr size_t kMaxAwaitedFrames = 64;
// The buffer's decoded front goes once it is at least this large and half of the buffer.
constexpr size_t kCompactBytes = 4096;

// The wake-up byte is printable but excluded, so that a text run stops where a burst begins.
bool IsTextByte(uint8_t byte) {
    return (byte >= kFirstPrintable && byte <= kLastPrintable && byte != frame::kWakeUpByte) ||
           byte == '\r' || byte == '\n' || byte == '\0';
}

bool EndsText(uint8_t byte) {
    return byte == '\n' || byte == '\0';
}

// What the other three kinds leave over, so each byte belongs to exactly one kind and DecodeUnit
// has a branch for it.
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

// The bytes at even and at odd offsets are checked apart, each with its own checksum byte included
// in the XOR.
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

constexpr unsigned kNotHexDigit = 16;

unsigned HexDigitValue(char digit) {
    if (digit >= '0' && digit <= '9') {
        return static_cast<unsigned>(digit - '0');
    }
    if (digit >= 'a' && digit <= 'f') {
        return static_cast<unsigned>(digit - 'a' + 10);
    }
    if (digit >= 'A' && digit <= 'F') {
        return static_cast<unsigned>(digit - 'A' + 10);
    }
    return kNotHexDigit;
}

// The byte records hold an even number of hex digits and nothing else.
bool IsHexRun(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return false;
    }
    for (const char digit : hex) {
        if (HexDigitValue(digit) == kNotHexDigit) {
            return false;
        }
    }
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view SkipBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

struct RecordFields {
    uint64_t stamp = 0;
    std::string_view word;
    std::string_view rest;
};

// "<microseconds> <word> <rest>", read in place: a byte record may be long.
bool SplitRecord(std::string_view line, RecordFields& fields) {
    const std::string_view text = SkipBlanks(line);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fields.stamp);
    if (error != std::errc() || end == text.data()) {
        return false;
    }
    const std::string_view after = SkipBlanks(text.substr(static_cast<size_t>(end - text.data())));
    size_t wordEnd = 0;
    while (wordEnd < after.size() && !IsBlank(after[wordEnd])) {
        ++wordEnd;
    }
    if (wordEnd == 0) {
        return false;
    }
    fields.word = after.substr(0, wordEnd);
    fields.rest = SkipBlanks(after.substr(wordEnd));
    return true;
}

} // namespace

void CTraceDecoder::Feed(std::string_view line, const TraceSink& sink) {
    ++m_lineNumber;
    RecordFields fields;
    if (!SplitRecord(line, fields)) {
        if (!line.empty()) {
            sink("trace line " + std::to_string(m_lineNumber) +
                 " is not a record: " + TerminalText(line) + "\n");
        }
        return;
    }
    ++m_recordCount;
    if (!m_started) {
        m_firstStamp = fields.stamp;
        m_started = true;
    }
    if (fields.word == "tx" || fields.word == "rx") {
        Bytes(fields.word == "tx" ? kToPhone : kFromPhone, fields.stamp, fields.rest, sink);
        return;
    }
    // The fields of line events are shown as they came, so whatever the file holds stays text.
    sink(Event(fields.stamp, TerminalText(fields.word), TerminalText(fields.rest)));
}

std::string CTraceDecoder::Feed(std::string_view line) {
    std::string out;
    Feed(line, [&out](const std::string& decoded) { out += decoded; });
    return out;
}

std::string CTraceDecoder::Finish() {
    return FlushAll();
}

void CTraceDecoder::Stream::Consume(size_t count) {
    start += count;
    front += count;
    scanned = 0;
    if (start == bytes.size()) {
        bytes.clear();
        start = 0;
    } else if (start >= kCompactBytes && start * 2 >= bytes.size()) {
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(start));
        start = 0;
    }
}

// The stamp of the record the front byte came in; the records before it are forgotten.
uint64_t CTraceDecoder::Stream::FrontStamp() {
    while (stamps.size() > 1 && stamps[1].at <= front) {
        stamps.pop_front();
    }
    return stamps.front().stamp;
}

void CTraceDecoder::Bytes(Direction direction, uint64_t stamp, std::string_view hex,
                          const TraceSink& sink) {
    if (!IsHexRun(hex)) {
        sink("trace line " + std::to_string(m_lineNumber) + " has bad hex\n");
        return;
    }
    if (hex.empty()) {
        return;
    }
    Stream& stream = m_streams[direction];
    stream.stamps.push_back({stream.front + stream.Size(), stamp});
    for (size_t from = 0; from < hex.size(); from += kHexPieceChars) {
        const std::string decoded = Append(direction, hex.substr(from, kHexPieceChars));
        if (!decoded.empty()) {
            sink(decoded);
        }
    }
}

std::string CTraceDecoder::Append(Direction direction, std::string_view hex) {
    std::vector<uint8_t>& bytes = m_streams[direction].bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        bytes.push_back(
            static_cast<uint8_t>(HexDigitValue(hex[i]) << 4 | HexDigitValue(hex[i + 1])));
    }
    return Decode(direction, false);
}

// A line event ends whatever waits in both directions: after a purge, a rate change or a
// close, bytes that came before it cannot belong with bytes that come after it.
std::string CTraceDecoder::Event(uint64_t stamp, const std::string& word, const std::string& rest) {
    // What was waiting is printed ahead of the event that ended it.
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
    // The output is grouped by direction and not sorted by time.
    return Decode(kToPhone, true) + Decode(kFromPhone, true);
}

std::string CTraceDecoder::Decode(Direction direction, bool final) {
    Stream& stream = m_streams[direction];
    std::string out;
    while (stream.Size() > 0) {
        std::string unit;
        const size_t used = DecodeUnit(direction, final, unit);
        if (used == 0) {
            break;
        }
        out += Prefix(stream.FrontStamp(), kWho[direction]) + unit + "\n";
        stream.Consume(used);
    }
    return out;
}

size_t CTraceDecoder::DecodeUnit(Direction direction, bool final, std::string& out) {
    Stream& stream = m_streams[direction];
    const uint8_t* bytes = stream.Data();
    const size_t size = stream.Size();
    const uint8_t first = bytes[0];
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
        out = "cut-off frame, " + std::to_string(size) + " bytes: " + FormatHex(bytes, size);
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
        run = std::max(run, stream.scanned);
        while (!EndsText(bytes[run - 1]) && run < size && run < kMaxTextRunBytes &&
               IsTextByte(bytes[run])) {
            ++run;
        }
        if (!EndsText(bytes[run - 1]) && run == size && run < kMaxTextRunBytes && !final) {
            stream.scanned = run;
            return 0;
        }
        // Commands go out with a terminating zero byte after their line end.
        if (bytes[run - 1] == '\n' && run < size && bytes[run] == '\0') {
            ++run;
        }
        out = "text " + Quoted(bytes, run);
        return run;
    }
    while (run < size && IsGarbageByte(bytes[run])) {
        ++run;
    }
    out = "garbage " + std::to_string(run) + (run == 1 ? " byte: " : " bytes: ") +
          FormatHex(bytes, run);
    return run;
}

size_t CTraceDecoder::DecodeFrame(Direction direction, size_t length, std::string& out) {
    const uint8_t* frame = m_streams[direction].Data();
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
    m_frames.push_back({number, direction, frame[3], sequence});
    if (m_frames.size() > kMaxAwaitedFrames) {
        m_frames.pop_front();
    }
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
        if (it->direction != direction && it->type == type &&
            ((it->sequence ^ sequence) & frame::kSeqNumberMask) == 0) {
            const size_t number = it->number;
            m_frames.erase(std::next(it).base());
            return text + " answers=#" + std::to_string(number);
        }
    }
    return text + " answers=none";
}

std::string CTraceDecoder::Prefix(uint64_t stamp, const char* who) const {
    char text[32];
    // Stamps are microseconds: 5412000 after a first stamp of 2000000 prints as 3.412000.
    std::snprintf(text, sizeof(text), "%12.6f  ",
                  static_cast<double>(stamp - m_firstStamp) / kMicrosPerSecond);
    return text + std::string(who) + "  ";
}
