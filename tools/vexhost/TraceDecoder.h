// Turns the lines of a wire trace (see serial/WireTrace.h) into text for a person: AT lines as
// text, link frames field by field with their checksum verdicts, acknowledgements matched to
// the frames they answer, wake-up bursts, garbage and cut-off frames as hex, and the line events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CTraceDecoder {
public:
    // Takes one line of the trace file (without its line end); returns the decoded lines, each
    // ending in a line end. Bytes that may be the start of a longer unit wait for more.
    std::string Feed(const std::string& line);
    // Decodes what still waits, as far as it goes: the end of the trace.
    std::string Finish();
    // How many of the lines fed were records of a trace.
    size_t RecordCount() const { return m_recordCount; }

private:
    enum Direction : size_t { kToPhone = 0, kFromPhone = 1 };

    struct Stream {
        std::vector<uint8_t> bytes;
        std::vector<uint64_t> stamps; // the time stamp of each byte
    };
    struct DataFrame {
        size_t number;
        Direction direction;
        uint8_t type;
        uint8_t sequence;
        bool answered;
    };

    std::string Bytes(Direction direction, uint64_t stamp, const std::string& hex);
    std::string Event(uint64_t stamp, const std::string& word, const std::string& rest);
    std::string Decode(Direction direction, bool final);
    // Decodes the unit at the front of the stream into out; 0 when it must wait for more.
    size_t DecodeUnit(Direction direction, bool final, std::string& out);
    size_t DecodeFrame(Direction direction, size_t length, std::string& out);
    std::string DescribeAck(Direction direction, const uint8_t* frame);
    std::string Prefix(uint64_t stamp, const char* who) const;
    std::string FlushAll();

    Stream m_streams[2];
    std::vector<DataFrame> m_frames;
    size_t m_frameCount = 0;
    uint64_t m_firstStamp = 0;
    bool m_started = false;
    size_t m_lineNumber = 0;
    size_t m_recordCount = 0;
};
