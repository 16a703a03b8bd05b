#include "tools/vexphone/OutputQueue.h"

#include <algorithm>

namespace {

// How late a timed wait may end on an idle machine (at the 99th percentile about 85 µs on the
// machines the phone runs on): the far end sees a frame end only with its last byte.
constexpr auto kLastByteLead = std::chrono::microseconds(100);

} // namespace

void COutputQueue::Push(OutputChunk chunk) {
    m_pendingBytes += chunk.bytes.size();
    m_chunks.push_back(std::move(chunk));
}

void COutputQueue::Clear() {
    m_chunks.clear();
    m_headOffset = 0;
    m_pendingBytes = 0;
}

PhoneTime COutputQueue::HeadEarliest() const {
    const OutputChunk& head = m_chunks.front();
    PhoneTime earliest = head.notBefore;
    if (m_headOffset == 0) {
        earliest = std::max(earliest, m_lastChunkEnd + head.gapAfterPrevious);
    }
    return earliest;
}

// The head's bytes wait from when the head may go, or, once it has begun, follow its bytes
// that went before.
PhoneTime COutputQueue::HeadWaitingSince() const {
    return m_headOffset == 0 ? HeadEarliest() : m_pacer.FreeAt();
}

size_t COutputQueue::NextHandover() const {
    return std::min(m_handoverBytes, m_chunks.front().bytes.size() - m_headOffset);
}

PhoneTime COutputQueue::NextTime() const {
    if (m_chunks.empty()) {
        return PhoneTime::max();
    }
    return m_pacer.ArrivalOf(HeadWaitingSince(), NextHandover());
}

PhoneTime COutputQueue::WakeTime() const {
    const PhoneTime next = NextTime();
    const bool lastOfHead =
        !m_chunks.empty() && m_headOffset + NextHandover() == m_chunks.front().bytes.size();
    return lastOfHead && m_pacer.IsPacing() ? next - kLastByteLead : next;
}

FlushResult COutputQueue::WriteHead(CPhoneLine& line, PhoneTime now, bool& headDone) {
    OutputChunk& head = m_chunks.front();
    while (m_headOffset < head.bytes.size()) {
        const PhoneTime since = HeadWaitingSince();
        if (now < since) {
            return FlushResult::Waiting;
        }
        const size_t want = m_pacer.Arrived(since, now, head.bytes.size() - m_headOffset);
        if (want < NextHandover()) {
            return FlushResult::Waiting;
        }
        const TransferResult moved = line.Write(head.bytes.data() + m_headOffset, want);
        if (moved.state == TransferState::WouldBlock) {
            return FlushResult::Blocked;
        }
        if (moved.state != TransferState::Done) {
            return FlushResult::LineEnded;
        }
        m_pacer.Moved(since, moved.count);
        m_headOffset += moved.count;
        m_pendingBytes -= moved.count;
    }
    m_lastChunkEnd = std::max(now, m_pacer.FreeAt());
    headDone = true;
    return FlushResult::Idle;
}
