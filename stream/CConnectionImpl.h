// The serial connection: attaches to the bound device's phone link as its connection listener,
// sends the host's messages through it, and turns the link's reports (a received message, the
// link lost) into the connection's hooks.
//
// A phone link has one connection listener: a connection that attaches replaces the listener
// before it, and one that detaches clears the link's listener whoever set it. A lost link does
// not detach: once the phone is back in frame mode the connection receives and sends again.
//
// Threads: host threads attach, detach and send; the phone link's thread calls OnMessage and
// OnLinkLost (and the thread that closes the link calls OnLinkLost). The phone link holds its
// listener lock across each such call and SetConnectionListeners waits for that lock, so once
// DetachLink has returned the link thread is not inside this connection and will not enter it.
// A detach also waits for the host's sends that are inside the link to leave it: the link goes
// with its media object once the media's stop, which detaches every connection after closing
// the link (so those sends end at once), has returned.
#pragma once

#include "common/Listeners.h"
#include "platform/Mutex.h"
#include "stream/CConnectionBase.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>

class CRS232Impl;

class CConnectionImpl : public CConnectionBase, public CStateListener, public CDataListener {
public:
    CConnectionImpl() = default;
    // Detaches from the link.
    ~CConnectionImpl() override;

    // Attaches to the bound device's link; a device without a readable link leaves the
    // connection detached. 0 in both cases.
    HRESULT AttachLink() override;
    // Clears the link's connection listeners and forgets the link. 0.
    HRESULT DetachLink() override;
    // The link's SendLinkMessage result; 0 without sending while detached.
    HRESULT Send(uint32_t length, const uint8_t* data) override;

    // The link lost the phone: the stream is closed, the connection stays attached.
    int32_t OnLinkLost() override;
    int32_t OnMessage(uint32_t length, const uint8_t* data) override;

    CRS232Impl* GetLink() const { return Link; }

private:
    // The link for a send that enters it, counted until LeaveLink; null while detached.
    CRS232Impl* EnterLink();
    void LeaveLink();

    // The phone link while attached, else null; not owned. Written by AttachLink and
    // DetachLink under m_sendsLock, read by Send under it and by GetLink without it.
    std::atomic<CRS232Impl*> Link{nullptr};

    // Guards the count of sends inside the link, and the detach's clearing of Link, so that a
    // send either sees the link gone or is counted before the detach waits.
    CMutex m_sendsLock;
    std::condition_variable m_sendsLeft;
    size_t m_sendsInLink VEX_GUARDED_BY(m_sendsLock) = 0;
};
