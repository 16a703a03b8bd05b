/*
 * Judge compares each frame with what earlier frames left in the members: first the number, then,
 * for a restarted numbering, the content. Its steps depend on their order, since they read and
 * change the same state.
 */
#include "tools/vexphone/FrameReceiver.h"

#include <algorithm>

const char* ReceiveVerdictName(ReceiveVerdict verdict) {
    switch (verdict) {
    case ReceiveVerdict::TakeIn:
        return "taken";
    case ReceiveVerdict::Repeat:
        return "repeat";
    case ReceiveVerdict::Retransmission:
        break;
    }
    return "retransmission";
}

ReceiveVerdict CFrameReceiver::Judge(const ScannedFrame& received) {
    const uint8_t number = received.sequence & frame::kSeqNumberMask;
    const bool reset = (received.sequence & frame::kSeqReset) != 0;
    if (reset) {
        // Forgetting the number first means a frame with the reset flag is never judged a Repeat.
        m_lastNumber = kNone;
    }
    if (m_lastNumber != kNone && m_lastNumber == number) {
        m_repeatAnswered = true;
        return ReceiveVerdict::Repeat;
    }
    m_lastNumber = number;
    // Must come before m_repeatAnswered is cleared below, because IsRetransmission reads it.
    const bool retransmission = IsRetransmission(received, reset);
    if (reset) {
        m_repeatAnswered = false;
    }
    if (retransmission) {
        // m_repeatAnswered is false from here on, so a further try is recognised by this byte
        // alone.
        m_lastResetSequence = received.sequence;
        return ReceiveVerdict::Retransmission;
    }
    RememberTaken(received, reset);
    return ReceiveVerdict::TakeIn;
}

// The last fragment taken in, sent again under a fresh numbering: the first such frame after a
// negative answer, or a try of the restarted frame taken last.
bool CFrameReceiver::IsRetransmission(const ScannedFrame& received, bool reset) const {
    return reset && IsLastTaken(received) &&
           (m_repeatAnswered || received.sequence == m_lastResetSequence);
}

bool CFrameReceiver::IsLastTaken(const ScannedFrame& received) const {
    // Comparing both ranges by their ends makes data of different lengths unequal.
    return received.type == m_lastType && received.fragmentCount == m_lastCount &&
           std::equal(m_lastData.begin(), m_lastData.end(), received.data,
                      received.data + received.dataBytes);
}

void CFrameReceiver::RememberTaken(const ScannedFrame& received, bool reset) {
    // Without the reset flag the stored value matches no restarted frame, so only a repeat
    // answered negatively can then lead to a Retransmission.
    m_lastResetSequence = reset ? received.sequence : kNoResetSequence;
    m_lastType = received.type;
    m_lastCount = received.fragmentCount;
    m_lastData.assign(received.data, received.data + received.dataBytes);
}

void CFrameReceiver::Reset() {
    m_lastNumber = kNone;
    m_repeatAnswered = false;
    m_lastResetSequence = kNoResetSequence;
    m_lastData.clear();
    m_lastCount = 0;
}
