// The phone's judgement of each good data frame from the PC, by its sequence byte: 0x20 makes
// it forget the last number; the same number again is a repeat, answered negatively and not
// taken in. When the PC lost our acknowledgement, it tries the frame again (a repeat, answered
// negatively) and then sends it once more with its numbering restarted: that retransmission is
// acknowledged but not taken in a second time, so a lost acknowledgement never doubles a
// fragment or a message.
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

    bool IsLastTaken(const ScannedFrame& received) const;
    void RememberTaken(const ScannedFrame& received);

    uint8_t m_lastNumber = kNone;
    bool m_repeatAnswered = false; // the last frame taken in came again and was answered no
    uint8_t m_lastType = 0;
    uint8_t m_lastCount = 0;
    std::vector<uint8_t> m_lastData;
};
