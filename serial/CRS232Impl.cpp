// The phone link's own file: opening and closing the link, the link thread with its events, the
// listeners, the port's handlers and the frame link layer's operations. The mode switch and the
// identity request live in ModeSwitch.cpp, the received-message queue in ReceivedMessageQueue.
#include "serial/CRS232Impl.h"

#include "com/CAutoLock.h"
#include "com/IsReadable.h"
#include "serial/FrameReader.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint32_t kFirstPort = 1;
constexpr uint32_t kLastPort = 255;

// The link's own waits (milliseconds).
constexpr uint32_t kOpenPauseMs = 400;
constexpr uint32_t kLinkLostPauseMs = 400;
constexpr uint32_t kLinkThreadStopMs = 10000;

// The link thread's wait list, in priority order.
enum LinkEvent : uint32_t { kLinkStop, kLinkMessage, kLinkLost, kLinkConnect, kLinkEventCount };

} // namespace

CRS232Impl::CRS232Impl() = default;

CRS232Impl::CRS232Impl(CLinkTimebase& timebase) : RS232Iterator(timebase) {}

CRS232Impl::~CRS232Impl() {
    MethodGuardDrop([this] {
        StopLinkThread();
        // The port threads call this object's handlers: they end before its members go.
        Close();
        m_queue.Clear();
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
        // Nothing of the link on the last port carries over: a phone on this one starts afresh.
        ResetLink();
        m_portNumber = port;
        char name[10] = {};
        std::snprintf(name, sizeof name, "COM%u", port);
        const HRESULT opened = Open(name);
        if (FAILED(opened)) {
            ThrowHResult(opened, m_portNumber);
        }
        MutableCounters().Reset();
        Timebase().ClearStop();
        Timebase().Pause(kOpenPauseMs);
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
        // A line gone for good in the pause after the open had its drop cleared with the events
        // above, as a CTS that is off at the open has. Unlike that one it will not rise again,
        // so it is taken as lost: the port closes and opens again later.
        if (IsLineGone()) {
            m_linkLostEvent.Set();
        }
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
    while (std::unique_ptr<ReceivedMessage> message = m_queue.Take()) {
        CAutoLock lock(&m_listenerLock);
        if (IsReadable(m_connectionDataListener)) {
            m_connectionDataListener->OnMessage(message->length, message->data);
        }
    }
}

// ---- Port handlers -----------------------------------------------------------------------

HRESULT CRS232Impl::OnBytesReceived(uint32_t count, const uint8_t* data) {
    ParseFrame(data, count);
    return S_OK;
}

HRESULT CRS232Impl::OnLineDown() {
    MutableCounters().Add(LinkCounter::HangUps);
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

// A receive event for bytes an earlier read already took finds nothing queued. Reading then
// would wait for the next frame, and while frames keep coming the dispatch thread would never
// get back to a CTS drop: the send in progress would go on as if the line were up.
bool CRS232Impl::ReadFrameInput() {
    if (QueuedInputBytes() == 0) {
        return false;
    }
    PortInput input{*this};
    uint32_t skipped = 0;
    const uint32_t length = frame::ReadFrame(input, m_receiveBuffer, skipped);
    if (skipped != 0) {
        MutableCounters().Add(LinkCounter::GarbageBytesSkipped, skipped);
    }
    return length != 0 && ParseFrame(m_receiveBuffer, length);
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
    if (m_queue.Append(message)) {
        m_messageEvent.Set();
    }
    return 0;
}

bool CRS232Impl::HasRoomFor(size_t messageBytes) {
    return m_queue.HasRoomFor(messageBytes);
}
