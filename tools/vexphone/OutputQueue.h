// The phone's outgoing bytes, in order: chunks that may wait for a time (slow answers), keep a
// gap after the previous chunk (the pause after a wake-up burst), and keep the wire time of a
// paced line. The owner learns when each tagged chunk has been written.
#pragma once

#include "tools/vexphone/PhoneClock.h"
#include "tools/vexphone/PhoneLine.h"
#include "tools/vexphone/WirePacer.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// What the owner is told when a chunk has been written whole.
enum class ChunkTag {
    None,
    Ack,        // an acknowledgement frame (line activity for the wake-up rule)
    DataFrame,  // the last copy of a data frame: the wait for its acknowledgement begins
    SwitchBaud, // the phone's own line speed changes after this chunk (a device line)
    CtsDrop,    // CTS drops after the chunk before (a line that can show CTS)
};

// What a chunk is in the phone's tally of the frames it wrote whole (see the report's "written").
// Garbage is the garbage fault's bytes with the cut-off frame at their end.
enum class WireFrame { None, Data, DamagedData, Ack, DamagedAck, Nak, DamagedNak, Garbage };
constexpr size_t kWireFrameCount = 8;

struct OutputChunk {
    std::vector<uint8_t> bytes;
    PhoneTime notBefore{};
    PhoneDuration gapAfterPrevious{};
    ChunkTag tag = ChunkTag::None;
    unsigned baud = 0; // for SwitchBaud
    WireFrame frame = WireFrame::None;
};

enum class FlushResult { Idle, Waiting, Blocked, LineEnded };

class COutputQueue {
public:
    // handoverBytes: paced bytes go to the line that many at a time, a chunk's last ones at once.
    COutputQueue(unsigned paceBaud, unsigned handoverBytes)
        : m_pacer(paceBaud), m_handoverBytes(handoverBytes) {}

    void Push(OutputChunk chunk);
    void Clear();
    bool IsEmpty() const { return m_chunks.empty(); }
    size_t PendingBytes() const { return m_pendingBytes; }

    // Writes what may go out now to the line; written(chunk) is called for each chunk written
    // whole. Idle: nothing left; Waiting: the head waits for a time (WakeTime); Blocked: the line
    // is full (wait until it is writable); LineEnded: the line is gone.
    template <class OnWritten>
    FlushResult Flush(CPhoneLine& line, PhoneTime now, OnWritten&& written);

    // When the loop is to wake for the head (only meaningful after Flush returned Waiting): when
    // it may move next, but for the byte that completes the head a little before, so that a wait
    // ending late does not delay the end of a frame; the loop polls from then until it is due.
    PhoneTime WakeTime() const;

private:
    // When the head may move next.
    PhoneTime NextTime() const;
    // Moves bytes of the head chunk; true when the head was written whole.
    FlushResult WriteHead(CPhoneLine& line, PhoneTime now, bool& headDone);
    PhoneTime HeadEarliest() const;
    PhoneTime HeadWaitingSince() const;
    // How many of the head's bytes go to the line in its next hand-over.
    size_t NextHandover() const;

    CWirePacer m_pacer;
    const size_t m_handoverBytes;
    std::deque<OutputChunk> m_chunks;
    size_t m_headOffset = 0;
    size_t m_pendingBytes = 0;
    PhoneTime m_lastChunkEnd{};
};

template <class OnWritten>
FlushResult COutputQueue::Flush(CPhoneLine& line, PhoneTime now, OnWritten&& written) {
    while (!m_chunks.empty()) {
        if (HeadEarliest() > now) {
            return FlushResult::Waiting;
        }
        bool headDone = false;
        const FlushResult result = WriteHead(line, now, headDone);
        if (!headDone) {
            return result;
        }
        const OutputChunk chunk = std::move(m_chunks.front());
        m_chunks.pop_front();
        m_headOffset = 0;
        written(chunk);
    }
    return FlushResult::Idle;
}
