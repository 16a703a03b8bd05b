#include "stream/CCoDSMM.h"

#include "com/CAutoLock.h"
#include "com/IsReadable.h"
#include "platform/Assert.h"
#include "vexrsmm/VexGuids.h"

namespace {
// Layout of the life word: host references above, running notifications below.
constexpr unsigned kReferenceShift = 32;
constexpr uint64_t kOneReference = uint64_t{1} << kReferenceShift;
constexpr uint64_t kOneNotification = 1;
constexpr uint64_t kNotificationMask = kOneReference - 1;

ULONG References(uint64_t life) {
    return static_cast<ULONG>(life >> kReferenceShift);
}
} // namespace

CCoDSMM::~CCoDSMM() {
    MethodGuardDrop([this] {
        LiveObjects().RemoveConnection(this);
        DetachLink();
        if (DataNotify != nullptr) {
            CloseStream();
        }
        return 0;
    });
}

HRESULT CCoDSMM::QueryInterfaceImpl(REFIID iid, void** out) {
    IDataStreamMM* stream = this;
    return LookUpInterface(iid, out,
                           {{IID_IUnknown, PrimaryInterface()}, {IID_IDataStreamMM, stream}});
}

ULONG CCoDSMM::AddRefImpl() {
    // The caller already holds a reference, so no other memory needs ordering here.
    return References(Life.fetch_add(kOneReference, std::memory_order_relaxed) + kOneReference);
}

ULONG CCoDSMM::ReleaseImpl() {
    // Release order publishes this thread's writes to the thread that deletes; acquire order
    // lets the deleting thread see every other thread's writes.
    const uint64_t life = Life.fetch_sub(kOneReference, std::memory_order_acq_rel) - kOneReference;
    if (life == 0) {
        delete this;
    }
    return References(life);
}

bool CCoDSMM::EnterNotification() {
    uint64_t life = Life.load(std::memory_order_acquire);
    do {
        if (References(life) == 0) {
            return false;
        }
    } while (!Life.compare_exchange_weak(life, life + kOneNotification, std::memory_order_acq_rel,
                                         std::memory_order_acquire));
    return true;
}

void CCoDSMM::LeaveNotification() {
    const uint64_t life = Life.fetch_sub(kOneNotification, std::memory_order_acq_rel);
    // Every leave follows its own enter, so the notification count was not 0.
    VEX_ASSERT((life & kNotificationMask) != 0);
    if (life == kOneNotification) {
        delete this;
    }
}

HRESULT CCoDSMM::RegisterDataCallback(IUnknown* sink) {
    return MethodGuard([&] {
        CAutoLock lock(&NotifyLock);
        if (DataNotify != nullptr) {
            ThrowVexError(VEX_ERR_DATA_CALLBACK_SET);
        }
        if (!IsReadable(sink)) {
            ThrowVexError(VEX_ERR_INVALID_ARG);
        }
        // Stored only on success, so a failed lookup leaves no callback and may be retried.
        void* found = nullptr;
        const HRESULT queried = sink->QueryInterface(IID_IDataNotifyMM, &found);
        if (SUCCEEDED(queried)) {
            DataNotify = static_cast<IDataNotifyMM*>(found);
        }
        return queried;
    });
}

HRESULT CCoDSMM::CloseStream() {
    return MethodGuard([this] {
        IDataNotifyMM* sink = nullptr;
        {
            // Waits for a notification that is using the callback.
            CAutoLock lock(&NotifyLock);
            sink = DataNotify.exchange(nullptr);
        }
        // No notification can reach the callback any more, so its Release (host code) runs
        // outside the lock, and so does the detach: the link thread takes this lock while it
        // holds its own listener lock.
        if (IsReadable(sink)) {
            sink->Release();
        }
        Disconnect();
        return S_OK;
    });
}

HRESULT CCoDSMM::SendData(uint32_t length, uint8_t* data) {
    return MethodGuard([&] {
        if (!IsReadable(DataNotify.load())) {
            ThrowVexError(VEX_ERR_NO_DATA_CALLBACK);
        }
        if (length == 0 || !IsReadable(data)) {
            ThrowVexError(VEX_ERR_INVALID_ARG);
        }
        return WriteMessage(data, length);
    });
}

HRESULT CCoDSMM::GetStreamInfo(MM_STREAM_INFO* info) {
    if (!IsReadable(info)) {
        return VexHResult(VEX_ERR_INVALID_ARG);
    }
    return MethodGuard([&] {
        info->Value = kStreamInfoValue;
        info->Channel = GetChannel();
        info->DeviceId = GetBoundDevice().GetId();
        info->Value2 = kStreamInfoValue2;
        return S_OK;
    });
}

HRESULT CCoDSMM::OnDataReceived(uint32_t length, const uint8_t* data) {
    // The host's interface takes the bytes as writable; they are the phone link's own
    // buffer, valid only during the call.
    NotifyHost([&](IDataNotifyMM& sink) { sink.NotifyData(length, const_cast<uint8_t*>(data)); });
    return S_OK;
}

HRESULT CCoDSMM::OnDisconnected() {
    NotifyHost([](IDataNotifyMM& sink) { sink.NotifyClosed(); });
    return S_OK;
}

int32_t CCoDSMM::OnMediaStopped() {
    return AsNotification([this] { CConnectionImpl::OnMediaStopped(); });
}

int32_t CCoDSMM::OnDeviceGone(const uint8_t* key) {
    return AsNotification([this, key] { CConnectionImpl::OnDeviceGone(key); });
}

int32_t CCoDSMM::OnLinkLost() {
    return AsNotification([this] { CConnectionImpl::OnLinkLost(); });
}

int32_t CCoDSMM::OnMessage(uint32_t length, const uint8_t* data) {
    return AsNotification([this, length, data] { CConnectionImpl::OnMessage(length, data); });
}

template <class Body> int32_t CCoDSMM::AsNotification(Body&& body) {
    if (!EnterNotification()) {
        return 0;
    }
    body();
    // Every lock of the object is released here; the host may have let go meanwhile, and then
    // this deletes the object.
    LeaveNotification();
    return 0;
}

template <class Call> void CCoDSMM::NotifyHost(Call&& call) {
    MethodGuardDrop([&] {
        CAutoLock lock(&NotifyLock);
        IDataNotifyMM* sink = DataNotify;
        if (IsReadable(sink)) {
            call(*sink);
        }
        return 0;
    });
}
