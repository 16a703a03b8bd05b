/*
 * Cuts a byte stream into frames. FeedByte collects bytes in m_frame until the header tells the
 * full size, and Finish hands the frame to the sink; bytes that belong to no frame go to
 * OnSkipped, in stream order. A partial frame is kept between Feed calls, so frames may arrive in
 * pieces.
 */
#include "tools/vexphone/FrameScanner.h"

#include <cstring>

namespace {

constexpr size_t kAckBodyBytes = 8; // header, acknowledged type and sequence byte
constexpr uint16_t kAckLengthField = 2;
constexpr uint16_t kMinLengthField = frame::LengthField(0);
constexpr uint16_t kMaxLengthField = frame::LengthField(frame::kMaxFragmentData);

uint16_t LengthFieldOf(const uint8_t* header) {
    // High byte first: 0x01 0x02 gives 258.
    return static_cast<uint16_t>(header[4] << 8 | header[5]);
}

} // namespace

// Recomputes the checksums over the body and compares the whole frame, so a wrong total size fails
// as well. The size test keeps the copy inside the buffer.
bool CFrameScanner::ChecksumsMatch(const uint8_t* frameBytes, size_t size, size_t bodyBytes) {
    std::array<uint8_t, kMaxScannedFrame> rebuilt{};
    if (bodyBytes > size || size > rebuilt.size()) {
        return false;
    }
    std::memcpy(rebuilt.data(), frameBytes, bodyBytes);
    const size_t rebuiltSize = frame::AppendChecksums(rebuilt.data(), bodyBytes);
    return rebuiltSize == size && std::memcmp(rebuilt.data(), frameBytes, size) == 0;
}

void CFrameScanner::Feed(const uint8_t* data, size_t count, CScanSink& sink) {
    size_t skippedFrom = 0;
    for (size_t i = 0; i < count; ++i) {
        if (m_fill == 0 && data[i] != frame::kStartByte) {
            continue; // part of a skipped run, reported in one piece below
        }
        // Noise in front of this byte is reported first, which keeps the sink's calls in stream
        // order.
        if (i > skippedFrom) {
            sink.OnSkipped(data + skippedFrom, i - skippedFrom);
        }
        FeedByte(data[i], sink);
        skippedFrom = i + 1;
    }
    if (count > skippedFrom) {
        sink.OnSkipped(data + skippedFrom, count - skippedFrom);
    }
}

void CFrameScanner::FeedByte(uint8_t byte, CScanSink& sink) {
    if (m_fill == 0 && byte != frame::kStartByte) {
        sink.OnSkipped(&byte, 1);
        return;
    }
    m_frame[m_fill++] = byte;
    if (m_fill == frame::kHeaderBytes) {
        m_expected = ExpectedSize();
        // Size 0 means the header cannot be right: another destination or an impossible length.
        if (m_expected == 0) {
            RejectStart(sink);
            return;
        }
    }
    // m_expected belongs to this frame only once its header is complete.
    if (m_fill > frame::kHeaderBytes && m_fill == m_expected) {
        Finish(sink);
    }
}

size_t CFrameScanner::ExpectedSize() const {
    if (m_frame[1] != m_destination) {
        return 0;
    }
    const uint16_t lengthField = LengthFieldOf(m_frame.data());
    if (m_frame[3] == frame::kAckType) {
        return lengthField == kAckLengthField ? frame::kAckFrameBytes : 0;
    }
    if (lengthField < kMinLengthField || lengthField > kMaxLengthField) {
        return 0;
    }
    return frame::DataFrameBytes(lengthField);
}

void CFrameScanner::RejectStart(CScanSink& sink) {
    // The start byte was noise; the bytes after it are searched again.
    std::array<uint8_t, frame::kHeaderBytes> held{};
    // One byte less than a header, so feeding these again cannot complete a header and call this
    // method a second time.
    const size_t heldCount = m_fill - 1;
    std::memcpy(held.data(), m_frame.data() + 1, heldCount);
    sink.OnSkipped(m_frame.data(), 1);
    // The held bytes were copied out beforehand because FeedByte now writes over m_frame from its
    // start.
    m_fill = 0;
    for (size_t i = 0; i < heldCount; ++i) {
        FeedByte(held[i], sink);
    }
}

void CFrameScanner::Finish(CScanSink& sink) {
    ScannedFrame found;
    found.bytes = m_frame.data();
    found.size = m_fill;
    found.lengthField = LengthFieldOf(m_frame.data());
    found.isAck = m_frame[3] == frame::kAckType;
    if (found.isAck) {
        found.type = m_frame[6];
        found.sequence = m_frame[7];
        found.checksumOk = ChecksumsMatch(m_frame.data(), m_fill, kAckBodyBytes);
    } else {
        // The length field also counts the bytes around the data; kMinLengthField is its value for
        // no data, and ExpectedSize has ruled out less.
        const size_t dataBytes = found.lengthField - kMinLengthField;
        found.type = m_frame[3];
        found.data = m_frame.data() + frame::kHeaderBytes;
        found.dataBytes = dataBytes;
        found.fragmentCount = m_frame[frame::kHeaderBytes + dataBytes];
        found.sequence = m_frame[frame::kHeaderBytes + dataBytes + 1];
        found.checksumOk =
            ChecksumsMatch(m_frame.data(), m_fill, frame::kHeaderBytes + dataBytes + 2);
    }
    // The frame still points into m_frame, which the next frame overwrites, so a sink must copy
    // what it keeps. Frames with bad checksums are delivered too, marked by checksumOk.
    m_fill = 0;
    sink.OnFrame(found);
}

// Gives up an unfinished frame and reports its bytes as skipped, without searching them for
// another start byte.
void CFrameScanner::DropPartialFrame(CScanSink& sink) {
    if (m_fill != 0) {
        sink.OnSkipped(m_frame.data(), m_fill);
        m_fill = 0;
    }
}
