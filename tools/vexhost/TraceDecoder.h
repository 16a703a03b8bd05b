// Turns the lines of a wire trace (see serial/WireTrace.h) into text for a person: AT lines as
// text, link frames field by field with their checksum verdicts, acknowledgements matched to
// the frames they answer, wake-up bursts, garbage and cut-off frames as hex, and the line events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Takes decoded lines, each ending in a line end, as the decoder makes them.
using TraceSink = std::function<void(const std::string& decoded)>;

class CTraceDecoder {
public:
    // Takes one line of the trace file (without its line end) and hands the decoded lines to
    // sink, a long record's in several pieces, so that its text never has to be held whole.
    // Bytes that may be the start of a longer unit wait for more.
    void Feed(std::string_view line, const TraceSink& sink);
    // The same, returning the decoded lines together.
    std::string Feed(std::string_view line);
    // Decodes what still waits, as far as it goes: the end of the trace.
    std::string Finish();
    // How many of the lines fed were records of a trace.
    size_t RecordCount() const { return m_recordCount; }

private:
    enum Direction : size_t { kToPhone = 0, kFromPhone = 1 };

    // Where a record's bytes begin in its direction's stream, and its time stamp.
    struct RecordStamp {
        uint64_t at;
        uint64_t stamp;
    };
    // The bytes of one direction that wait: bytes[start..] begin at the stream's offset front.
    // Decoded units are passed over and the buffer is compacted now and then, so each byte is
    // moved a bounded number of times; nothing waits longer than the largest frame or text run.
    struct Stream {
        std::vector<uint8_t> bytes;
        size_t start = 0;
        uint64_t front = 0;
        size_t scanned = 0; // how far the text run at the front has been looked at
        std::deque<RecordStamp> stamps;

        const uint8_t* Data() const { return bytes.data() + start; }
        size_t Size() const { return bytes.size() - start; }
        void Consume(size_t count);
        uint64_t FrontStamp();
    };
    struct DataFrame {
        size_t number;
        Direction direction;
        uint8_t type;
        uint8_t sequence;
    };

    void Bytes(Direction direction, uint64_t stamp, std::string_view hex, const TraceSink& sink);
    std::string Append(Direction direction, std::string_view hex);
    std::string Event(uint64_t stamp, const std::string& word, const std::string& rest);
    std::string Decode(Direction direction, bool final);
    // Decodes the unit at the front of the stream into out; 0 when it must wait for more.
    size_t DecodeUnit(Direction direction, bool final, std::string& out);
    size_t DecodeFrame(Direction direction, size_t length, std::string& out);
    std::string DescribeAck(Direction direction, const uint8_t* frame);
    std::string Prefix(uint64_t stamp, const char* who) const;
    std::string FlushAll();

    Stream m_streams[2];
    std::deque<DataFrame> m_frames; // the latest data frames not yet answered, oldest first
    size_t m_frameCount = 0;
    uint64_t m_firstStamp = 0;
    bool m_started = false;
    size_t m_lineNumber = 0;
    size_t m_recordCount = 0;
};
