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
        m_lastNumber = kNone;
    }
    if (m_lastNumber != kNone && m_lastNumber == number) {
        m_repeatAnswered = IsLastTaken(received);
        return ReceiveVerdict::Repeat;
    }
    const bool retransmission = reset && m_repeatAnswered && IsLastTaken(received);
    m_repeatAnswered = false;
    m_lastNumber = number;
    if (retransmission) {
        return ReceiveVerdict::Retransmission;
    }
    RememberTaken(received);
    return ReceiveVerdict::TakeIn;
}

bool CFrameReceiver::IsLastTaken(const ScannedFrame& received) const {
    return received.type == m_lastType && received.fragmentCount == m_lastCount &&
           std::equal(m_lastData.begin(), m_lastData.end(), received.data,
                      received.data + received.dataBytes);
}

void CFrameReceiver::RememberTaken(const ScannedFrame& received) {
    m_lastType = received.type;
    m_lastCount = received.fragmentCount;
    m_lastData.assign(received.data, received.data + received.dataBytes);
}

void CFrameReceiver::Reset() {
    m_lastNumber = kNone;
    m_repeatAnswered = false;
    m_lastData.clear();
    m_lastCount = 0;
}
