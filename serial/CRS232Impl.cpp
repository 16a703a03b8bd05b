#include "serial/CRS232Impl.h"

#include "com/CAutoLock.h"
#include "com/IsReadable.h"
#include "module/ModuleInfo.h"
#include "platform/CComBSTR.h"
#include "platform/OleRuntime.h"
#include "platform/Tick.h"
#include "serial/FrameReader.h"
#include "serial/IdentityReply.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kFirstPort = 1;
constexpr uint32_t kLastPort = 255;
constexpr uint32_t kCommandBaud = 19200;
constexpr uint32_t kFrameBaud = 115200;

// The phone link's waits (milliseconds).
constexpr uint32_t kOpenPauseMs = 400;
constexpr uint32_t kCommandBaudPauseMs = 500;
constexpr uint32_t kRewritePauseMs = 500;
constexpr uint32_t kOkWaitMs = 2000;
constexpr uint32_t kRecoveryPauseMs = 1000;
constexpr uint32_t kFrameCommandPauseMs = 500;
constexpr uint32_t kProbeRetryPauseMs = 1000;
constexpr uint32_t kIdentityWaitMs = 10000;
constexpr uint32_t kIdentityPauseMs = 500;
constexpr uint32_t kLinkLostPauseMs = 400;
constexpr uint32_t kLinkThreadStopMs = 10000;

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

// The received-message queue holds at most this much; beyond it the dispatch thread waits for
// the link thread to take messages out, so the phone is slowed down, nothing is dropped, and
// memory stays bounded while a listener is slow.
constexpr size_t kMaxQueuedMessages = 256;
constexpr size_t kMaxQueuedBytes = 8u << 20;
constexpr uint32_t kQueueRoomPollMs = 100;

// The link thread's wait list, in priority order.
enum LinkEvent : uint32_t { kLinkStop, kLinkMessage, kLinkLost, kLinkConnect, kLinkEventCount };

} // namespace

ReceivedMessage::~ReceivedMessage() {
    CoTaskMemFree(data);
}

CRS232Impl::CRS232Impl() = default;

CRS232Impl::~CRS232Impl() {
    MethodGuardDrop([this] {
        StopLinkThread();
        // The port threads call this object's handlers: they end before its members go.
        Close();
        DiscardQueuedMessages();
        return 0;
    });
}

HRESULT CRS232Impl::OpenLink(uint32_t port) {
    if (port < kFirstPort || port > kLastPort) {
        return VexHResult(VEX_ERR_INVALID_ARG);
    }
    return MethodGuard([this, port] {
        StopLinkThread();
        Close();
        m_portNumber = port;
        char name[10] = {};
        std::snprintf(name, sizeof name, "COM%u", port);
        const HRESULT opened = Open(name);
        if (FAILED(opened)) {
            ThrowHResult(opened, m_portNumber);
        }
        Sleep(kOpenPauseMs);
        if (!StartLinkThread()) {
            Close();
            ThrowVexError(VEX_ERR_FAILED);
        }
        return opened;
    });
}

HRESULT CRS232Impl::CloseLink() {
    return MethodGuard([this] {
        {
            CAutoLock lock(&m_listenerLock);
            if (IsReadable(m_connectionStateListener)) {
                m_connectionStateListener->OnLinkLost();
            }
        }
        ReturnToCommandMode();
        StopLinkThread();
        Close();
        return S_OK;
    });
}

HRESULT CRS232Impl::SetMediaListener(CStateListener* listener) {
    CAutoLock lock(&m_listenerLock);
    m_mediaListener = listener;
    return S_OK;
}

HRESULT CRS232Impl::SetConnectionListeners(CStateListener* state, CDataListener* data) {
    CAutoLock lock(&m_listenerLock);
    m_connectionStateListener = state;
    m_connectionDataListener = data;
    return S_OK;
}

HRESULT CRS232Impl::SendLinkMessage(uint32_t length, const uint8_t* message) {
    return MethodGuard([&] {
        if (!m_frameMode) {
            ThrowVexError(VEX_ERR_PORT_CLOSED);
        }
        if (!TransmitMessage(message, length)) {
            ThrowVexError(VEX_ERR_SEND_FAILED);
        }
        return S_OK;
    });
}

// ---- Link thread -------------------------------------------------------------------------

bool CRS232Impl::StartLinkThread() {
    return MethodGuardOr(false, [this] {
        const bool onLinkThread = m_linkThread.IsCurrent();
        if (m_linkThread.IsRunning() && !onLinkThread) {
            return false;
        }
        m_stopEvent.Reset();
        m_linkLostEvent.Reset();
        m_connectEvent.Reset();
        m_okEvent.Reset();
        Timebase().ClearStop();
        if (onLinkThread) {
            // A handler on the link thread opened the link again (a host that moves the port
            // from inside its data callback): the thread stays and connects on the new port
            // once that handler returns.
            m_connectEvent.Set();
            return true;
        }
        if (!m_linkThread.Start([this] { LinkThread(); })) {
            StopLinkThread();
            ThrowVexError(VEX_ERR_FAILED);
        }
        return true;
    });
}

bool CRS232Impl::StopLinkThread() {
    m_stopEvent.Set();
    Timebase().RequestStop();
    // A link thread that overruns its limit is still waited for: it runs on this object.
    // It cannot wait for itself; it ends when the handler that got here returns.
    if (!m_linkThread.IsCurrent() && !m_linkThread.Join(kLinkThreadStopMs)) {
        m_linkThread.Join(INFINITE);
    }
    m_frameMode = false;
    return true;
}

void CRS232Impl::LinkThread() {
    MethodGuardDrop([this] {
        CEvent* events[kLinkEventCount] = {&m_stopEvent, &m_messageEvent, &m_linkLostEvent,
                                           &m_connectEvent};
        m_connectEvent.Set();
        while (RunLinkEvent(WaitForAny(events, kLinkEventCount, INFINITE))) {
        }
        return 0;
    });
}

bool CRS232Impl::RunLinkEvent(uint32_t which) {
    switch (which) {
    case kLinkMessage:
        m_messageEvent.Reset();
        DeliverMessages();
        return true;
    case kLinkLost:
        m_linkLostEvent.Reset();
        HandleLinkLost();
        return true;
    case kLinkConnect:
        m_connectEvent.Reset();
        HandleConnect();
        return true;
    default:
        return false;
    }
}

void CRS232Impl::HandleConnect() {
    if (m_frameMode) {
        return;
    }
    if (SwitchToFrameMode()) {
        RequestIdentity();
    }
}

void CRS232Impl::HandleLinkLost() {
    m_frameMode = false;
    ReturnToCommandMode();
    Timebase().Pause(kLinkLostPauseMs);
    Close();
    CAutoLock lock(&m_listenerLock);
    if (IsReadable(m_connectionStateListener)) {
        m_connectionStateListener->OnLinkLost();
    }
    if (IsReadable(m_mediaListener)) {
        m_mediaListener->OnLinkLost();
    }
}

void CRS232Impl::DeliverMessages() {
    while (std::unique_ptr<ReceivedMessage> message = TakeMessage()) {
        CAutoLock lock(&m_listenerLock);
        if (IsReadable(m_connectionDataListener)) {
            m_connectionDataListener->OnMessage(message->length, message->data);
        }
    }
}

// ---- Mode switch -------------------------------------------------------------------------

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
        return false;
    }
    m_okEvent.Reset();
    if (!WriteResetCommand()) {
        return false;
    }
    const bool answered = WaitForOk(kOkWaitMs);
    m_okEvent.Reset();
    if (!answered) {
        RecoverFromFrameMode();
    }
    return EnterFrameMode();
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

void CRS232Impl::LeaveFrameMode() {
    if (m_frameMode) {
        TransmitMessage(kExitMessage, sizeof kExitMessage);
    }
    m_frameMode = false;
}

void CRS232Impl::ReturnToCommandMode() {
    ClearResponse();
    if (m_frameMode) {
        LeaveFrameMode();
    }
    ResetLink();
}

bool CRS232Impl::RequestIdentity() {
    DiscardQueuedMessages();
    m_messageEvent.Reset();
    if (!TransmitMessage(kIdentityRequest, sizeof kIdentityRequest)) {
        return false;
    }
    CEvent* events[] = {&m_messageEvent, &m_stopEvent};
    if (WaitForAny(events, 2, kIdentityWaitMs) != 0) {
        return true;
    }
    Timebase().Pause(kIdentityPauseMs);
    while (std::unique_ptr<ReceivedMessage> message = TakeMessage()) {
        std::string text;
        if (ParseIdentityReply(message->data, message->length, text)) {
            ReportIdentity(text);
        }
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
    CEvent* events[] = {&m_okEvent, &m_stopEvent};
    return WaitForAny(events, 2, timeoutMs) == 0;
}

void CRS232Impl::ClearResponse() {
    CAutoLock lock(&m_responseLock);
    m_response.Clear();
}

// ---- Port handlers -----------------------------------------------------------------------

HRESULT CRS232Impl::OnBytesReceived(uint32_t count, const uint8_t* data) {
    ParseFrame(data, count);
    return S_OK;
}

HRESULT CRS232Impl::OnLineDown() {
    m_frameMode = false;
    m_linkLostEvent.Set();
    return S_OK;
}

HRESULT CRS232Impl::OnLineUp() {
    m_connectEvent.Set();
    return S_OK;
}

HRESULT CRS232Impl::OnPortError() {
    m_linkLostEvent.Set();
    return S_OK;
}

// The port's read and purge, as the frame reader takes them.
struct CRS232Impl::PortInput {
    CRS232Impl& link;
    bool Read(uint8_t* buffer, uint32_t& count) { return link.Read(buffer, count); }
    void PurgeInput() { link.Purge(PURGE_RXABORT | PURGE_RXCLEAR); }
};

bool CRS232Impl::ReadFrameInput() {
    PortInput input{*this};
    const uint32_t length = frame::ReadFrame(input, m_receiveBuffer);
    return length != 0 && ParseFrame(m_receiveBuffer, length);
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

// ---- Frame link layer operations ---------------------------------------------------------

int32_t CRS232Impl::WriteBytes(uint32_t count, const uint8_t* data) {
    return MethodGuard([&] {
        if (!m_frameMode) {
            ThrowVexError(VEX_ERR_PORT_CLOSED);
        }
        return Write(count, data);
    });
}

int32_t CRS232Impl::DeliverMessage(std::vector<uint8_t>& message) {
    const auto length = static_cast<uint32_t>(message.size());
    auto record = std::unique_ptr<ReceivedMessage>(new (std::nothrow) ReceivedMessage);
    if (record == nullptr || !WaitForQueueRoom(length)) {
        return 0;
    }
    record->data = static_cast<uint8_t*>(CoTaskMemAlloc(length));
    if (record->data == nullptr) {
        return 0;
    }
    std::memcpy(record->data, message.data(), length);
    record->length = length;
    {
        CAutoLock lock(&m_queueLock);
        m_queuedBytes += length;
        m_queue.push_back(std::move(record));
    }
    m_messageEvent.Set();
    return 0;
}

// ---- Message queue -----------------------------------------------------------------------

std::unique_ptr<ReceivedMessage> CRS232Impl::TakeMessage() {
    std::unique_ptr<ReceivedMessage> message;
    {
        CAutoLock lock(&m_queueLock);
        if (m_queue.empty()) {
            return nullptr;
        }
        message = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= message->length;
    }
    m_queueRoomEvent.Set();
    return message;
}

void CRS232Impl::DiscardQueuedMessages() {
    while (TakeMessage() != nullptr) {
    }
}

// True when a message of the given length fits in the queue, waiting for the link thread to
// make room; false when the link is being stopped meanwhile.
bool CRS232Impl::WaitForQueueRoom(uint32_t length) {
    for (;;) {
        {
            CAutoLock lock(&m_queueLock);
            if (m_queue.empty() || (m_queue.size() < kMaxQueuedMessages &&
                                    m_queuedBytes + length <= kMaxQueuedBytes)) {
                return true;
            }
            m_queueRoomEvent.Reset();
        }
        CEvent* events[] = {&m_queueRoomEvent, &m_stopEvent};
        if (WaitForAny(events, 2, kQueueRoomPollMs) == 1) {
            return false;
        }
    }
}
