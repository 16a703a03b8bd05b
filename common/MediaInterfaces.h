// The interfaces and records that cross to the host.
#pragma once

#include "platform/ComTypes.h"

// Zero and Zero2 occupy bytes that alignment would otherwise leave as padding: on a 32-bit build
// Name starts at 4, and Status at 12 plus three bytes puts InUse at 16.
struct MM_DEVICE_INFO {
    uint16_t Id;
    uint16_t Zero;
    BSTR Name;
    BSTR Detail;
    uint8_t Status;
    uint8_t Zero2[3];
    uint32_t InUse;
};

struct MM_DEVICE_LIST {
    GUID Module;
    uint32_t Value;
    uint16_t Count;
    uint16_t Unused;
    MM_DEVICE_INFO* Devices;
};

struct MM_MEDIA_INFO {
    GUID Module;
    uint32_t Value1;
    uint32_t Value2;
    BSTR Name;
    uint8_t Started;
    uint8_t Value3;
    // Started and Value3 are single bytes, so Gap fills the two left before the four-byte Value4:
    // offsets 28, 29, 30, then 32 on a 32-bit build.
    uint16_t Gap;
    uint32_t Value4;
};

struct MM_CONFIG_ENTRY {
    uint32_t Type;
    uint8_t Port;
    uint8_t Zero[3];
};

struct MM_CONFIGURATION {
    uint16_t Count;
    uint16_t Unused;
    MM_CONFIG_ENTRY* Entries;
};

struct MM_STREAM_INFO {
    uint32_t Value;
    uint32_t Channel;
    uint16_t DeviceId;
    uint16_t Value2;
};

constexpr uint32_t kConfigEntryPort = 0;

// The host's callback for device events.
struct IMediaNotifyMM : IUnknown {
    virtual HRESULT VEXAPI NotifyMediaEvent(GUID module, uint32_t value) = 0;
    virtual HRESULT VEXAPI NotifyDeviceAdded(uint32_t value, MM_DEVICE_INFO* info) = 0;
    virtual HRESULT VEXAPI NotifyDeviceRemoved(MM_DEVICE_INFO* info) = 0;
    virtual HRESULT VEXAPI NotifyDeviceChanged(MM_DEVICE_INFO* info) = 0;

protected:
    // Protected and non-virtual: deleting through the interface does not compile, so lifetime
    // stays with Release, and no destructor entry is added to the table the host calls through.
    ~IMediaNotifyMM() = default;
};

// The host's callback of a data stream.
struct IDataNotifyMM : IUnknown {
    virtual HRESULT VEXAPI NotifyData(uint32_t length, uint8_t* data) = 0;
    virtual HRESULT VEXAPI NotifyClosed() = 0;

protected:
    ~IDataNotifyMM() = default;
};

struct IDataStreamMM : IUnknown {
    virtual HRESULT VEXAPI RegisterDataCallback(IUnknown* sink) = 0;
    virtual HRESULT VEXAPI CloseStream() = 0;
    virtual HRESULT VEXAPI SendData(uint32_t length, uint8_t* data) = 0;
    virtual HRESULT VEXAPI GetStreamInfo(MM_STREAM_INFO* info) = 0;

protected:
    ~IDataStreamMM() = default;
};

struct IMediaMM : IUnknown {
    virtual HRESULT VEXAPI Initialize(IUnknown* callback) = 0;
    virtual HRESULT VEXAPI Uninitialize() = 0;
    virtual HRESULT VEXAPI GetMediaInfo(MM_MEDIA_INFO* info) = 0;
    virtual HRESULT VEXAPI GetDeviceList(MM_DEVICE_LIST* list) = 0;
    virtual HRESULT VEXAPI Refresh() = 0;
    virtual HRESULT VEXAPI OpenDataStream(uint32_t deviceId, uint32_t channel,
                                          IDataStreamMM** stream) = 0;
    // Counting IUnknown's three methods as slots 0 to 2, this is slot 9 and Reserved2 is slot 10;
    // removing either would shift CheckDevice from slot 11 and break callers built against the
    // table.
    virtual HRESULT VEXAPI Reserved1(uint32_t a, uint32_t b, uint32_t c) = 0;
    virtual HRESULT VEXAPI Reserved2(uint32_t a, uint32_t b) = 0;
    virtual HRESULT VEXAPI CheckDevice(uint32_t deviceId, uint32_t force) = 0;

protected:
    ~IMediaMM() = default;
};

struct IConfigurationMM : IUnknown {
    virtual HRESULT VEXAPI GetConfiguration(MM_CONFIGURATION* config) = 0;
    // Passed by value, so the callee gets its own Count and Entries pointer, but the entries
    // behind that pointer are still the caller's memory.
    virtual HRESULT VEXAPI SetConfiguration(MM_CONFIGURATION config) = 0;

protected:
    ~IConfigurationMM() = default;
};
