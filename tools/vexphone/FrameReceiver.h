// The phone's judgement of each good data frame from the PC, by its sequence byte: 0x20 makes
// it forget the last number; the same number again is a repeat, answered negatively and not
// taken in. When the PC lost our acknowledgement, it tries the frame again (a repeat, answered
// negatively) and then sends it once more with its numbering restarted. That retransmission is
// acknowledged but not taken in a second time, and so is a later try of it (its answer lost
// too), which comes with the same sequence byte: the reset flag would make it look new. So a
// lost acknowledgement never doubles a fragment or a message.
#pragma once

#include "tools/vexphone/FrameScanner.h"

#include <cstdint>
#include <vector>

enum class ReceiveVerdict {
    TakeIn,         // new: acknowledge and take in
    Repeat,         // same number as the last frame: answer negatively
    Retransmission, // the last frame taken in, sent again after our negative answer
};

const char* ReceiveVerdictName(ReceiveVerdict verdict);

class CFrameReceiver {
public:
    ReceiveVerdict Judge(const ScannedFrame& received);
    // A frame failed its checksums: the PC's next try of it is taken as new.
    void OnChecksumFailed() { m_lastNumber = kNone; }
    void Reset();

private:
    static constexpr uint8_t kNone = 0xFF;

    // No sequence byte with the reset flag is 0.
    static constexpr uint8_t kNoResetSequence = 0;

    bool IsRetransmission(const ScannedFrame& received, bool reset) const;
    bool IsLastTaken(const ScannedFrame& received) const;
    void RememberTaken(const ScannedFrame& received, bool reset);

    uint8_t m_lastNumber = kNone;
    // A repeat was answered negatively since the PC last restarted its numbering. The PC may
    // have sent its next fragment before our answer reached it; it then restarts that one.
    bool m_repeatAnswered = false;
    // The sequence byte of the last frame taken in (or retransmitted) when it had the reset
    // flag, else kNoResetSequence.
    uint8_t m_lastResetSequence = kNoResetSequence;
    uint8_t m_lastType = 0;
    uint8_t m_lastCount = 0;
    std::vector<uint8_t> m_lastData;
};
