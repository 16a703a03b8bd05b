// The data stream the host gets from the media object's OpenDataStream: one object per opened
// stream, bound to one device. Through IDataStreamMM the host registers its data callback,
// sends whole messages, reads the stream's identity and closes the stream. The object is a
// serial connection; its two hooks pass received messages and the stream's closing on to the
// host's IDataNotifyMM.
//
// Opening (the media object): new CCoDSMM, QueryInterfaceImpl for IID_IDataStreamMM (count 1),
// BindDevice with a copy of the device record, Connect with the device's key and the channel;
// if Connect fails, Release through the interface pointer. Before the first QueryInterface the
// creator may delete the object directly.
//
// Lifetime. The object lives while the host holds a reference or a notification runs inside
// it. A notification is one entry of a module thread: the phone link's OnMessage and
// OnLinkLost, the stop walk's OnMediaStopped, OnDeviceGone. The host may release its last
// reference from inside its own callback (NotifyData on the link thread, NotifyClosed during
// the media engine's stop walk); that release only
// ends the host's count, and the notification deletes the object once everything it ran has
// returned and the object's lock is released. The host's reference count is the only count
// the host sees; the module's threads never change it, they only count their notifications.
//
// Destruction. Nothing enters a stream whose last reference has gone: a notification that
// begins after it does nothing. The destructor first leaves the registry's connection set
// (RemoveConnection waits while a walk on another thread is calling it) and detaches from the phone
// link (SetConnectionListeners waits for a listener call of the link thread), so that no walk
// and no link thread is inside the object when its members go; then it closes the stream if a
// callback is still registered.
#pragma once

#include "com/CCoBaseImpl.h"
#include "com/CIFImplDS.h"
#include "platform/CriticalSection.h"
#include "stream/CConnectionImpl.h"
#include "vexrsmm/MediaInterfaces.h"

#include <atomic>
#include <cstdint>

class CCoDSMM : public CCoBaseImpl, public CIFImplDS<CCoDSMM>, public CConnectionImpl {
public:
    static constexpr uint32_t kStreamInfoValue = 1;
    static constexpr uint16_t kStreamInfoValue2 = 0x2700;

    CCoDSMM() = default;
    ~CCoDSMM() override;

    HRESULT QueryInterfaceImpl(REFIID iid, void** out) override;
    // The host's count lives in Life rather than in the base, whose count deletes the object
    // at 0 whatever runs inside it.
    ULONG AddRefImpl() override;
    ULONG ReleaseImpl() override;

    // 0x80043609 when a callback is registered already (it stays), 0x80043002 for an
    // unreadable sink, else the sink's QueryInterface result for IDataNotifyMM.
    HRESULT VEXAPI RegisterDataCallback(IUnknown* sink) override;
    // Releases the callback and disconnects; S_OK, also when repeated.
    HRESULT VEXAPI CloseStream() override;
    // 0x80043608 without a callback, 0x80043002 for an empty or unreadable message, else the
    // connection's WriteMessage result. Several host threads may send at once: the phone link
    // sends each message whole.
    HRESULT VEXAPI SendData(uint32_t length, uint8_t* data) override;
    // 1, the channel, the bound device's identifier, 0x2700. 0x80043002 for a null record,
    // which is not written.
    HRESULT VEXAPI GetStreamInfo(MM_STREAM_INFO* info) override;

    // Hooks of the connection: pass the event to the host's callback, if one is registered.
    HRESULT OnDataReceived(uint32_t length, const uint8_t* data) override;
    HRESULT OnDisconnected() override;

    // The ways the module's threads enter the object: each runs the connection's own
    // operation as one notification (see Lifetime) and does nothing once the host's last
    // reference has gone.
    int32_t OnMediaStopped() override;
    int32_t OnDeviceGone(const uint8_t* key) override;
    int32_t OnLinkLost() override;
    int32_t OnMessage(uint32_t length, const uint8_t* data) override;

private:
    // Runs body as one notification, unless the host's last reference has gone; deletes the
    // object afterwards when the host let go meanwhile. Returns 0.
    template <class Body> int32_t AsNotification(Body&& body);
    // False, counting nothing, once the host's last reference has gone.
    bool EnterNotification();
    // Deletes the object when this was the last notification and the host has let go.
    void LeaveNotification();
    // Calls the host's callback, if one is registered, under NotifyLock.
    template <class Call> void NotifyHost(Call&& call);

    // The host's data callback, a reference the object holds; null without one. Written
    // under NotifyLock; SendData only tests it, without the lock.
    std::atomic<IDataNotifyMM*> DataNotify{nullptr};
    // Keeps the host's callback reference valid while a notification uses it: held by the
    // hooks across their call to the host, and by RegisterDataCallback and CloseStream while
    // they store or take away the reference. Re-entrant, so the host may call CloseStream or
    // SendData from inside its callback. The phone link's thread takes it while holding the
    // link's listener lock, so CloseStream lets go of it before it detaches from the link.
    CComCriticalSection NotifyLock;
    // The host's references in the high half, the notifications running inside the object in
    // the low half. One word, so that exactly one step sees both reach 0 and deletes.
    std::atomic<uint64_t> Life{0};
};
