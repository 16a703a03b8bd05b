// The phone link: everything needed to talk to one phone on one COM port. It opens the port,
// switches the phone from its AT command state into frame mode, confirms frame mode with a
// probe, asks the phone for its identity and hands that to the media listener; from then on it
// carries whole link messages both ways. Received messages are queued on the port's dispatch
// thread and delivered to the connection's data listener on the link thread. When CTS drops or
// the port fails, it leaves frame mode, closes the port and tells its listeners.
#pragma once

#include "common/Listeners.h"
#include "platform/CriticalSection.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/ThreadAnnotations.h"
#include "serial/AtResponse.h"
#include "serial/CComPortImpl.h"
#include "serial/RS232Iterator.h"
#include "serial/ReceivedMessageQueue.h"

#include <atomic>
#include <cstdint>
#include <string>

class CRS232Impl : public CComPortImpl, public RS232Iterator {
public:
    // The link runs on the platform's tick, pauses and waits.
    CRS232Impl();
    // Every protocol wait of the link (the mode switch, the probes, the identity wait, the
    // pauses and the frames' answers) runs on the given timebase, which must outlive the link.
    explicit CRS232Impl(CLinkTimebase& timebase);
    ~CRS232Impl() override;

    // Opens COM port n (1..255) and starts the link thread, which begins the mode switch at
    // once. 0x80043002 for a number out of range, the port's code when it cannot be opened,
    // 0x80043000 when the link thread cannot start.
    HRESULT OpenLink(uint32_t port);
    // Tells an attached connection that the link is lost, leaves frame mode, stops the link
    // thread and closes the port. Always 0.
    HRESULT CloseLink();
    HRESULT SetMediaListener(CStateListener* listener);
    // Both null to clear. Returns once no listener call of the link thread is running, so a
    // connection that detaches is never called afterwards.
    HRESULT SetConnectionListeners(CStateListener* state, CDataListener* data);
    // Sends one link message (six-byte header, type in byte 3, then the body) and blocks until
    // every frame is acknowledged: 0, 0x8004360B not in frame mode, 0x8004360A not acknowledged.
    HRESULT SendLinkMessage(uint32_t length, const uint8_t* message);

    bool IsInFrameMode() const { return m_frameMode; }
    // True inside a listener call of the link thread: closing or reopening the link from
    // another thread waits for that call to return.
    bool OnLinkThread() const { return m_linkThread.IsCurrent(); }

protected:
    // The port's handlers.
    HRESULT OnBytesReceived(uint32_t count, const uint8_t* data) override;
    HRESULT OnLineDown() override;
    HRESULT OnLineUp() override;
    HRESULT OnPortError() override;
    bool ReadFrameInput() override;
    bool ReadTextInput() override;
    const CLinkCounters* ReportedCounters() const override { return &Counters(); }

    // The frame link layer's operations.
    int32_t WriteBytes(uint32_t count, const uint8_t* data) override;
    int32_t DeliverMessage(std::vector<uint8_t>& message) override;
    bool HasRoomFor(size_t messageBytes) override;

private:
    bool StartLinkThread();
    bool StopLinkThread();
    void LinkThread();
    bool RunLinkEvent(uint32_t which);

    void HandleConnect();
    void HandleLinkLost();
    void DeliverMessages();

    bool SwitchToFrameMode();
    bool WriteResetCommand();
    void RecoverFromFrameMode();
    bool EnterFrameMode();
    bool TakeFrameMode();
    bool ProbeFrameMode();
    void LeaveFrameMode();
    void ReturnToCommandMode();
    bool RequestIdentity();
    void ReportIdentity(const std::string& ansiText);

    bool WaitForOk(uint32_t timeoutMs);
    void ClearResponse();
    struct PortInput;

    uint32_t m_portNumber = 0;

    // The link thread's events. They live as long as the link, so a port thread that sets one
    // while the link thread is being stopped never touches an event that is gone.
    CEvent m_stopEvent;
    CEvent m_linkLostEvent;
    CEvent m_connectEvent;
    CEvent m_okEvent;

    // Set while the phone is taken to be in frame mode: nothing goes out through the frame link
    // layer while it is clear. Written by the link thread, the dispatch thread and CloseLink.
    std::atomic<bool> m_frameMode{false};

    CAtResponse m_response VEX_GUARDED_BY(m_responseLock);
    // Guards m_response: filled on the dispatch thread, cleared by the link thread and by
    // CloseLink.
    CComCriticalSection m_responseLock;

    CThread m_linkThread;

    CReceivedMessageQueue m_queue;
    // Set after each append; the link thread resets it before it empties the queue.
    CEvent m_messageEvent;

    CStateListener* m_mediaListener VEX_GUARDED_BY(m_listenerLock) = nullptr;
    CStateListener* m_connectionStateListener VEX_GUARDED_BY(m_listenerLock) = nullptr;
    CDataListener* m_connectionDataListener VEX_GUARDED_BY(m_listenerLock) = nullptr;
    // Guards the three listener pointers and is held across every call made through them, so
    // that a listener that is being replaced or cleared is not called after the change.
    CComCriticalSection m_listenerLock;
};
