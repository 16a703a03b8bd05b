// The phone link's mode switch: the AT command exchange that takes the phone into frame mode,
// the probe that confirms it, the way back to the command state, and the identity request.
#include "serial/CRS232Impl.h"

#include "com/CAutoLock.h"
#include "com/IsReadable.h"
#include "platform/CComBSTR.h"
#include "serial/IdentityReply.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kCommandBaud = 19200;
constexpr uint32_t kFrameBaud = 115200;

// The mode switch's waits (milliseconds).
constexpr uint32_t kCommandBaudPauseMs = 500;
constexpr uint32_t kRewritePauseMs = 500;
constexpr uint32_t kOkWaitMs = 2000;
constexpr uint32_t kRecoveryPauseMs = 1000;
constexpr uint32_t kFrameCommandPauseMs = 500;
constexpr uint32_t kProbeRetryPauseMs = 1000;
constexpr uint32_t kIdentityWaitMs = 10000;
constexpr uint32_t kIdentityPauseMs = 500;

// AT commands go out with their terminating zero byte.
constexpr uint8_t kResetCommand[] = "at&f\r\n";
constexpr uint8_t kFrameModeCommand[] = "at*zantaplsr\r\n";
static_assert(sizeof kResetCommand == 7 && sizeof kFrameModeCommand == 15, "AT command sizes");

// Control messages, handed to TransmitMessage as they stand.
constexpr uint8_t kProbeMessage[] = {0x1E, 0x00, 0x10, 0xDA, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00};
constexpr uint8_t kExitMessage[] = {0x1E, 0x00, 0x10, 0xD7, 0x00, 0x05,
                                    0x00, 0x01, 0x00, 0x12, 0x04, 0x00};
constexpr uint8_t kIdentityRequest[] = {0x1E, 0x00, 0x10, 0x1B, 0x00, 0x06,
                                        0x00, 0x01, 0x00, 0x15, 0x01, 0x00};

// Text read mode: at most this many bytes per read.
constexpr uint32_t kTextReadBytes = 100;
} // namespace

bool CRS232Impl::SwitchToFrameMode() {
    if (FAILED(SetBaudRate(kCommandBaud))) {
        return false;
    }
    SetReadMode(ReadModeText);
    ClearResponse();
    if (!Timebase().Pause(kCommandBaudPauseMs)) {
        return false;
    }
    uint32_t status = 0;
    if (!GetModemStatus(status) || (status & MS_CTS_ON) == 0) {
        NoteDetection(DetectionStep::CtsOff);
        return false;
    }
    NoteDetection(DetectionStep::CtsOn);
    m_okEvent.Reset();
    if (!WriteResetCommand()) {
        return false;
    }
    NoteDetection(DetectionStep::AtSent);
    const bool answered = WaitForOk(kOkWaitMs);
    m_okEvent.Reset();
    NoteDetection(answered ? DetectionStep::AtAnswered : DetectionStep::AtUnanswered);
    if (!answered) {
        RecoverFromFrameMode();
    }
    const bool framed = EnterFrameMode();
    if (!Timebase().StopRequested()) {
        NoteDetection(framed ? DetectionStep::FrameMode : DetectionStep::FrameModeRefused);
    }
    return framed;
}

bool CRS232Impl::WriteResetCommand() {
    if (SUCCEEDED(Write(sizeof kResetCommand, kResetCommand))) {
        return true;
    }
    if (!Timebase().Pause(kRewritePauseMs)) {
        return false;
    }
    Purge(PURGE_TXABORT | PURGE_TXCLEAR);
    return SUCCEEDED(Write(sizeof kResetCommand, kResetCommand));
}

// A phone that gave no "OK" is taken to be still in frame mode from an earlier connection:
// it is sent the exit message at the frame rate, then "at&f" once more at the command rate.
void CRS232Impl::RecoverFromFrameMode() {
    SetBaudRate(kFrameBaud);
    Timebase().Pause(kRecoveryPauseMs);
    TakeFrameMode();
    SetReadMode(ReadModeFrame);
    LeaveFrameMode();
    SetBaudRate(kCommandBaud);
    m_frameMode = false;
    SetReadMode(ReadModeText);
    Write(sizeof kResetCommand, kResetCommand);
    WaitForOk(kOkWaitMs);
    m_okEvent.Reset();
}

bool CRS232Impl::EnterFrameMode() {
    if (FAILED(Write(sizeof kFrameModeCommand, kFrameModeCommand))) {
        return false;
    }
    if (!Timebase().Pause(kFrameCommandPauseMs)) {
        return false;
    }
    SetBaudRate(kFrameBaud);
    if (!TakeFrameMode()) {
        return false;
    }
    SetReadMode(ReadModeFrame);
    bool probed = ProbeFrameMode();
    if (!probed) {
        Timebase().Pause(kProbeRetryPauseMs);
        probed = ProbeFrameMode();
        if (!probed) {
            ReturnToCommandMode();
        }
    }
    return probed;
}

// Sets the frame-mode flag while the line is up. The port clears the line-up flag before it
// calls OnLineDown, which clears the frame-mode flag: a CTS drop that came before the flag was
// set is seen here, one that comes after clears it again, so a switch never sends frames into
// a line that is already lost.
bool CRS232Impl::TakeFrameMode() {
    m_frameMode = true;
    if (!IsLineUp()) {
        m_frameMode = false;
    }
    return m_frameMode;
}

bool CRS232Impl::ProbeFrameMode() {
    constexpr uint32_t kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
    Purge(kPurgeAll);
    if (QueuedInputBytes() > 0) {
        Purge(kPurgeAll);
    }
    return TransmitMessage(kProbeMessage, sizeof kProbeMessage);
}

// The exit message goes out as the link's last: sends on the line or waiting fail at once, so a
// stop behind them waits only for the exit's own tries, and nothing follows the exit onto a
// phone that is back at its AT commands. Later sends find frame mode gone.
void CRS232Impl::LeaveFrameMode() {
    if (m_frameMode) {
        TransmitLastMessage(kExitMessage, sizeof kExitMessage);
    }
    m_frameMode = false;
    ReopenSending();
}

void CRS232Impl::ReturnToCommandMode() {
    ClearResponse();
    if (m_frameMode) {
        LeaveFrameMode();
    }
    ResetLink();
}

bool CRS232Impl::RequestIdentity() {
    m_queue.Clear();
    m_messageEvent.Reset();
    if (!TransmitMessage(kIdentityRequest, sizeof kIdentityRequest)) {
        if (!Timebase().StopRequested()) {
            NoteDetection(DetectionStep::IdentityMissing, "the request was not acknowledged");
        }
        return false;
    }
    NoteDetection(DetectionStep::IdentityAsked);
    if (!Timebase().WaitForEvent(m_messageEvent, kIdentityWaitMs)) {
        if (!Timebase().StopRequested()) {
            NoteDetection(DetectionStep::IdentityMissing,
                          "no answer within " + std::to_string(kIdentityWaitMs) + " ms");
        }
        return true;
    }
    Timebase().Pause(kIdentityPauseMs);
    // The queue is emptied before the identity is reported: a host that hears of the phone may
    // send at once, and the phone's answer must reach the host, not this loop.
    std::vector<std::string> identities;
    while (std::unique_ptr<ReceivedMessage> message = m_queue.Take()) {
        std::string text;
        if (ParseIdentityReply(message->data, message->length, text)) {
            identities.push_back(std::move(text));
        }
    }
    if (identities.empty()) {
        NoteDetection(DetectionStep::IdentityMissing, "the answer holds no identity");
    }
    for (const std::string& text : identities) {
        NoteDetection(DetectionStep::Identified, text);
        ReportIdentity(text);
    }
    return true;
}

void CRS232Impl::ReportIdentity(const std::string& ansiText) {
    CComBSTR text(ansiText.data(), ansiText.size());
    CAutoLock lock(&m_listenerLock);
    if (IsReadable(m_mediaListener)) {
        m_mediaListener->OnIdentified(text);
    }
}

bool CRS232Impl::WaitForOk(uint32_t timeoutMs) {
    return Timebase().WaitForEvent(m_okEvent, timeoutMs);
}

void CRS232Impl::ClearResponse() {
    CAutoLock lock(&m_responseLock);
    m_response.Clear();
}

bool CRS232Impl::ReadTextInput() {
    const uint32_t queued = QueuedInputBytes();
    if (queued == 0) {
        return false;
    }
    uint8_t bytes[kTextReadBytes];
    uint32_t count = std::min(queued, kTextReadBytes);
    if (!Read(bytes, count)) {
        return false;
    }
    CAutoLock lock(&m_responseLock);
    if (m_response.Append(bytes, count)) {
        m_okEvent.Set();
    }
    return true;
}
