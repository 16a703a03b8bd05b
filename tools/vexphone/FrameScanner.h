// Finds link frames in a byte stream that arrives in arbitrary pieces. A frame starts at 0x1E;
// its header must name the expected destination and a length the protocol allows (data
// frames 0 to 120 data bytes, acknowledgements exactly 2), else its start byte was noise and the
// search goes on right after it. A complete frame is handed on with the verdict of its padding
// and checksums. Everything else is reported as skipped. At most one frame is held, so memory
// stays bounded whatever arrives.
#pragma once

#include "serial/FrameCodec.h"

#include <array>
#include <cstddef>
#include <cstdint>

struct ScannedFrame {
    const uint8_t* bytes = nullptr; // the whole frame
    size_t size = 0;
    bool isAck = false;
    uint8_t type = 0;              // message type; for an acknowledgement the acknowledged type
    uint8_t sequence = 0;          // sequence byte; for an acknowledgement the acknowledged one
    uint16_t lengthField = 0;      // L
    uint8_t fragmentCount = 0;     // data frames only
    const uint8_t* data = nullptr; // data frames only
    size_t dataBytes = 0;
    bool checksumOk = false; // padding and both checksums as the sender must have made them
};

class CScanSink {
public:
    virtual void OnFrame(const ScannedFrame& frame) = 0;
    virtual void OnSkipped(const uint8_t* data, size_t count) = 0;

protected:
    ~CScanSink() = default;
};

// Largest frame the scanner accepts: a data frame of 120 data bytes (119 with padding is as long).
constexpr size_t kMaxScannedFrame =
    frame::DataFrameBytes(frame::LengthField(frame::kMaxFragmentData));

class CFrameScanner {
public:
    explicit CFrameScanner(uint8_t destination) : m_destination(destination) {}

    void Feed(const uint8_t* data, size_t count, CScanSink& sink);
    bool HasPartialFrame() const { return m_fill != 0; }
    // Gives up a frame that stopped arriving; its bytes are reported as skipped.
    void DropPartialFrame(CScanSink& sink);
    void Reset() { m_fill = 0; }

    // The verdict on a whole frame: padding and both checksums as AppendChecksums makes them.
    static bool ChecksumsMatch(const uint8_t* frameBytes, size_t size, size_t bodyBytes);

private:
    void FeedByte(uint8_t byte, CScanSink& sink);
    // Expected size of the frame whose header is complete; 0 when the header is not valid.
    size_t ExpectedSize() const;
    void RejectStart(CScanSink& sink);
    void Finish(CScanSink& sink);

    uint8_t m_destination;
    std::array<uint8_t, kMaxScannedFrame> m_frame{};
    size_t m_fill = 0;
    size_t m_expected = 0;
};
