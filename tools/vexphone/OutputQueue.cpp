#include "tools/vexphone/OutputQueue.h"

#include "platform/Descriptor.h"

#include <algorithm>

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

PhoneTime COutputQueue::NextTime() const {
    if (m_chunks.empty()) {
        return PhoneTime::max();
    }
    return std::max(HeadEarliest(), m_pacer.NextAllowed());
}

FlushResult COutputQueue::WriteHead(int fd, PhoneTime now, bool& headDone) {
    OutputChunk& head = m_chunks.front();
    while (m_headOffset < head.bytes.size()) {
        const size_t want = m_pacer.Allowance(now, head.bytes.size() - m_headOffset);
        if (want == 0) {
            return FlushResult::Waiting;
        }
        const TransferResult moved = WriteSome(fd, head.bytes.data() + m_headOffset, want);
        if (moved.state == TransferState::WouldBlock) {
            return FlushResult::Blocked;
        }
        if (moved.state != TransferState::Done) {
            return FlushResult::LineEnded;
        }
        m_pacer.Moved(now, moved.count);
        m_headOffset += moved.count;
        m_pendingBytes -= moved.count;
    }
    m_lastChunkEnd = std::max(now, m_pacer.BusyUntil());
    headDone = true;
    return FlushResult::Idle;
}
