#include "tools/vexhost/HostCallbacks.h"

#include "vexrsmm/VexGuids.h"

namespace {

constexpr HRESULT kNullOutPointer = static_cast<HRESULT>(0x80004003u); // E_POINTER

} // namespace

// A successful call hands out a new reference, which the caller must give back with Release.
template <class Object, class Interface>
HRESULT CHostCallback<Object, Interface>::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) {
        return kNullOutPointer;
    }
    if (iid != IID_IUnknown && iid != m_iid) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
}

template <class Object, class Interface> ULONG CHostCallback<Object, Interface>::Release() {
    // The atomic decrement lets exactly one thread see zero. The result is kept in a local because
    // the object may be gone by the return. The delete goes through Object since this base has no
    // virtual destructor.
    const ULONG left = --m_references;
    if (left == 0) {
        delete static_cast<Object*>(this);
    }
    return left;
}

template <class Object, class Interface>
template <class Fill>
void CHostCallback<Object, Interface>::Record(HostEventKind kind, Fill fill) noexcept {
    // The event is filled before it is added, so nobody waiting on the log sees it half written.
    // Fill runs before Record returns, which is why the sinks can capture the module's raw
    // pointers.
    try {
        HostEvent event = StampedEvent(kind);
        fill(event);
        m_log.Add(std::move(event));
    } catch (...) {
        // Out of memory: the event is lost, the module's thread goes on.
    }
}

// The template's bodies live in this file, so each sink type must be instantiated here for other
// files to link against it.
template class CHostCallback<CMediaNotifySink, IMediaNotifyMM>;
template class CHostCallback<CDataNotifySink, IDataNotifyMM>;

// ---- CMediaNotifySink ----

CMediaNotifySink::CMediaNotifySink(CHostEventLog& log) : CHostCallback(IID_IMediaNotifyMM, log) {}

HRESULT CMediaNotifySink::NotifyMediaEvent(GUID /*module*/, uint32_t value) {
    Record(HostEventKind::MediaEvent, [value](HostEvent& event) { event.value = value; });
    return S_OK;
}

HRESULT CMediaNotifySink::NotifyDeviceAdded(uint32_t value, MM_DEVICE_INFO* info) {
    Record(HostEventKind::DeviceAdded, [value, info](HostEvent& event) {
        event.value = value;
        event.device = CopyDevice(info);
    });
    return S_OK;
}

HRESULT CMediaNotifySink::NotifyDeviceRemoved(MM_DEVICE_INFO* info) {
    Record(HostEventKind::DeviceRemoved,
           [info](HostEvent& event) { event.device = CopyDevice(info); });
    return S_OK;
}

HRESULT CMediaNotifySink::NotifyDeviceChanged(MM_DEVICE_INFO* info) {
    Record(HostEventKind::DeviceChanged,
           [info](HostEvent& event) { event.device = CopyDevice(info); });
    return S_OK;
}

// ---- CDataNotifySink ----

CDataNotifySink::CDataNotifySink(CHostEventLog& log, uint32_t stream, uint16_t deviceId)
    : CHostCallback(IID_IDataNotifyMM, log), m_stream(stream), m_deviceId(deviceId) {}

HRESULT CDataNotifySink::NotifyData(uint32_t length, uint8_t* data) {
    Record(HostEventKind::Data, [this, length, data](HostEvent& event) {
        event.stream = m_stream;
        event.device.id = m_deviceId;
        // A null buffer still logs an event, with empty data.
        if (data != nullptr) {
            event.data.assign(data, data + length);
        }
    });
    return S_OK;
}

HRESULT CDataNotifySink::NotifyClosed() {
    Record(HostEventKind::StreamClosed, [this](HostEvent& event) {
        event.stream = m_stream;
        event.device.id = m_deviceId;
    });
    return S_OK;
}
