// The host's callback objects, IMediaNotifyMM and IDataNotifyMM. Each has one reference count
// shared by its two interfaces (IUnknown and its own) and is created with one reference, its
// creator's; it deletes itself at the last Release. Every call copies what it is given into the
// host's event log and returns at once; no exception leaves a call.
#pragma once

#include "tools/vexhost/HostEvents.h"
#include "vexrsmm/MediaInterfaces.h"

#include <atomic>

template <class Object, class Interface> class CHostCallback : public Interface {
public:
    CHostCallback(const CHostCallback&) = delete;
    CHostCallback& operator=(const CHostCallback&) = delete;

    HRESULT VEXAPI QueryInterface(REFIID iid, void** out) override;
    ULONG VEXAPI AddRef() override { return ++m_references; }
    ULONG VEXAPI Release() override;

    // References held now, the creator's included: what the module has not given back yet is
    // everything above the host's own.
    ULONG References() const { return m_references; }

protected:
    CHostCallback(REFIID iid, CHostEventLog& log) : m_iid(iid), m_log(log) {}
    ~CHostCallback() = default;

    // Adds the event to the log; an event that cannot be copied is dropped.
    template <class Fill> void Record(HostEventKind kind, Fill fill) noexcept;

private:
    const IID m_iid;
    CHostEventLog& m_log;
    std::atomic<ULONG> m_references{1};
};

class CMediaNotifySink final : public CHostCallback<CMediaNotifySink, IMediaNotifyMM> {
public:
    explicit CMediaNotifySink(CHostEventLog& log);

    HRESULT VEXAPI NotifyMediaEvent(GUID module, uint32_t value) override;
    HRESULT VEXAPI NotifyDeviceAdded(uint32_t value, MM_DEVICE_INFO* info) override;
    HRESULT VEXAPI NotifyDeviceRemoved(MM_DEVICE_INFO* info) override;
    HRESULT VEXAPI NotifyDeviceChanged(MM_DEVICE_INFO* info) override;

private:
    friend class CHostCallback<CMediaNotifySink, IMediaNotifyMM>;
    ~CMediaNotifySink() = default;
};

class CDataNotifySink final : public CHostCallback<CDataNotifySink, IDataNotifyMM> {
public:
    // stream: the host's number of the stream, carried in every event of this sink.
    CDataNotifySink(CHostEventLog& log, uint32_t stream, uint16_t deviceId);

    HRESULT VEXAPI NotifyData(uint32_t length, uint8_t* data) override;
    HRESULT VEXAPI NotifyClosed() override;

private:
    friend class CHostCallback<CDataNotifySink, IDataNotifyMM>;
    ~CDataNotifySink() = default;

    const uint32_t m_stream;
    const uint16_t m_deviceId;
};
