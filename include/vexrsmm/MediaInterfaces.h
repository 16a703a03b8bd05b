// The interfaces and records that cross to the host: the contract a host builds against.
//
// Threads. Host threads may call any method, several at once; the module serialises what must
// not overlap. The module calls the host's callbacks on its own threads: the media thread (device
// notifications), the link thread (received messages and link loss) and, for the calls named
// below, the host's own thread inside a module call. A callback that never returns keeps every
// call that must wait for it waiting (`CloseStream`, the last `Release` of that stream,
// `Uninitialize`, `SetConfiguration`); sends from other threads go on.
//
// Ownership. Records and buffers handed to a callback belong to the module and are valid only
// during the call: copy what you need. A BSTR the module writes into a host's record is a fresh
// copy the host frees with SysFreeString; an array the module allocates for the host is freed with
// CoTaskMemFree. Records the host passes in stay the host's.
//
// Results. S_OK (0) or a negative HRESULT: the module's own codes are 0x80040000 OR a
// `VexErrorCode` (vexrsmm/VexErrors.h); 0x80043002 is a missing or unreadable argument and
// 0x80043001 an unexpected failure inside the module.
#pragma once

#include "vexrsmm/ComTypes.h"

// One phone as the module reports it. `Id` names the device in `OpenDataStream` and
// `CheckDevice`; `Name` is the phone's identity text.
struct MM_DEVICE_INFO {
    uint16_t Id;
    uint16_t Zero;
    BSTR Name;
    BSTR Detail;
    uint8_t Status;
    uint8_t Zero2[3];
    uint32_t InUse;
};

// The devices known now; `Devices` holds `Count` records, allocated by the module.
struct MM_DEVICE_LIST {
    GUID Module;
    uint32_t Value;
    uint16_t Count;
    uint16_t Unused;
    MM_DEVICE_INFO* Devices;
};

// The module's identity; `Name` is "Serial cable", `Started` is 1 while the module runs.
struct MM_MEDIA_INFO {
    GUID Module;
    uint32_t Value1;
    uint32_t Value2;
    BSTR Name;
    uint8_t Started;
    uint8_t Value3;
    uint16_t Gap;
    uint32_t Value4;
};

// One setting: `Type` kConfigEntryPort with the COM port number in `Port`.
struct MM_CONFIG_ENTRY {
    uint32_t Type;
    uint8_t Port;
    uint8_t Zero[3];
};

// The module's settings: exactly one port entry.
struct MM_CONFIGURATION {
    uint16_t Count;
    uint16_t Unused;
    MM_CONFIG_ENTRY* Entries;
};

// A data stream's identity: the `Channel` given to `OpenDataStream` and the device's `Id`.
struct MM_STREAM_INFO {
    uint32_t Value;
    uint32_t Channel;
    uint16_t DeviceId;
    uint16_t Value2;
};

constexpr uint32_t kConfigEntryPort = 0;

// The host's callback for device events, handed to `IMediaMM::Initialize`. The module ignores
// the results. Inside `NotifyDeviceAdded` and `NotifyDeviceRemoved` a host may call the media
// object's reading methods (`GetMediaInfo`, `GetDeviceList`, `GetConfiguration`),
// `SetConfiguration`, `Uninitialize` and `Release`.
struct IMediaNotifyMM : IUnknown {
    // Never called by this module.
    virtual HRESULT VEXAPI NotifyMediaEvent(GUID module, uint32_t value) = 0;
    // A phone was found (value is always 1). Runs on the media thread.
    virtual HRESULT VEXAPI NotifyDeviceAdded(uint32_t value, MM_DEVICE_INFO* info) = 0;
    // A phone went. Runs on the media thread (also while `Uninitialize` runs, once for each
    // device), or on the host's own thread inside `SetConfiguration` when the port changes.
    virtual HRESULT VEXAPI NotifyDeviceRemoved(MM_DEVICE_INFO* info) = 0;
    // A phone's record changed. Runs on the media thread.
    virtual HRESULT VEXAPI NotifyDeviceChanged(MM_DEVICE_INFO* info) = 0;

protected:
    ~IMediaNotifyMM() = default;
};

// The host's callback of a data stream, handed to `IDataStreamMM::RegisterDataCallback`. The
// module ignores the results, and never calls it after `CloseStream` or the stream's last
// `Release` has returned.
struct IDataNotifyMM : IUnknown {
    // One whole message from the phone (link header and body), in the order the messages were
    // completed, one at a time, on the link thread. The buffer is the module's and valid only
    // during the call. Inside it a host may call `SendData` (a reply), `CloseStream` and `Release`
    // of the same stream, and `SetConfiguration`, `Uninitialize` and `Release` of the media
    // object; a `SetConfiguration` from here while another thread stops or moves the port is
    // refused with 0x80043605 instead of waiting for that thread. A slow host loses nothing: the
    // module queues what the phone sends and then holds the phone back.
    virtual HRESULT VEXAPI NotifyData(uint32_t length, uint8_t* data) = 0;
    // The module's side of the stream has gone: on the link thread after a cable pull or a failed
    // port, or on the host's thread inside `Uninitialize` or `SetConfiguration`. A host hears it
    // twice in two cases: after a link loss, once then and once more at the next `Uninitialize`;
    // and at an `Uninitialize` with the link attached, once when the link closes and once when
    // the stop reaches the stream. Inside it a host may call `CloseStream` and `Release` of the
    // stream.
    virtual HRESULT VEXAPI NotifyClosed() = 0;

protected:
    ~IDataNotifyMM() = default;
};

// A data stream to one device, from `IMediaMM::OpenDataStream`. The host owns it through its
// reference count; it holds no reference on the media object.
struct IDataStreamMM : IUnknown {
    // Takes the host's `IDataNotifyMM` (asked of sink by QueryInterface). 0x80043609 when a
    // callback is set already, 0x80043002 for an unreadable sink, else the QueryInterface result.
    virtual HRESULT VEXAPI RegisterDataCallback(IUnknown* sink) = 0;
    // Releases the callback and leaves the phone link; S_OK, also when called again. Waits for a
    // running callback of this stream to return, and for its sends already under way to end. A
    // closed stream cannot be opened again.
    virtual HRESULT VEXAPI CloseStream() = 0;
    // Sends one whole message (a six-byte link header and the body, at most 30600 body bytes)
    // and returns once the phone acknowledged it or it failed. 0x80043608 without a callback,
    // 0x80043002 for a zero length or an unreadable buffer, 0x8004360B while the phone is not in
    // frame mode, 0x8004360A when it was not acknowledged (also when a stop begins while the
    // message waits). Several threads may send at once: messages go out whole, in call order,
    // none starved. After the media object's stop or `CloseStream` it returns S_OK and sends
    // nothing. The buffer stays the host's.
    virtual HRESULT VEXAPI SendData(uint32_t length, uint8_t* data) = 0;
    // Writes the stream's identity into the host's record; S_OK, 0x80043002 for a null record.
    virtual HRESULT VEXAPI GetStreamInfo(MM_STREAM_INFO* info) = 0;

protected:
    ~IDataStreamMM() = default;
};

// The media object from `VexLoadModule`; it also answers QueryInterface for
// `IConfigurationMM`. The host owns it through its reference count.
struct IMediaMM : IUnknown {
    // Starts the module with the host's callback (asked of it for `IMediaNotifyMM`): the module
    // begins to look for the phone on the configured port. 0x80043002 for an unreadable callback,
    // 0x80043600 when started already; a failed start holds no reference on the callback.
    virtual HRESULT VEXAPI Initialize(IUnknown* callback) = 0;
    // Stops the module: the port closes, every device is reported removed, every open stream of
    // the process hears `NotifyClosed`, and the callback is released. 0x80043601 when not
    // started. Returns within a bounded time whatever the phone or the line does.
    virtual HRESULT VEXAPI Uninitialize() = 0;
    // Fills the host's record; the name is a fresh BSTR the host frees. 0x80043002 for null.
    virtual HRESULT VEXAPI GetMediaInfo(MM_MEDIA_INFO* info) = 0;
    // Fills the host's record with the devices known now; the array and its BSTRs are the
    // host's to free (CoTaskMemFree, SysFreeString). 0x80043002 for null.
    virtual HRESULT VEXAPI GetDeviceList(MM_DEVICE_LIST* list) = 0;
    // Asks for a fresh sweep for devices while started; always S_OK.
    virtual HRESULT VEXAPI Refresh() = 0;
    // Opens a data stream to a device; the host owns the stream it gets. 0x80043002 for a null
    // out-pointer, 0x80043601 when not started or once `Uninitialize` has begun, 0x80043604 when
    // no device has the id (the out-pointer is left untouched), 0x80043605 when the device is in
    // use or, from inside a callback on the link thread, while another thread opens a stream;
    // on any other failure the out-pointer is null.
    virtual HRESULT VEXAPI OpenDataStream(uint32_t deviceId, uint32_t channel,
                                          IDataStreamMM** stream) = 0;
    // Not implemented: E_NOTIMPL.
    virtual HRESULT VEXAPI Reserved1(uint32_t a, uint32_t b, uint32_t c) = 0;
    // Not implemented: E_NOTIMPL.
    virtual HRESULT VEXAPI Reserved2(uint32_t a, uint32_t b) = 0;
    // S_OK when the device is there (and enabled, unless force is set); 0x80043604 for an
    // unknown id, E_FAIL for a device not enabled with force 0.
    virtual HRESULT VEXAPI CheckDevice(uint32_t deviceId, uint32_t force) = 0;

protected:
    ~IMediaMM() = default;
};

// The port the module serves, from the same object as `IMediaMM`.
struct IConfigurationMM : IUnknown {
    // One entry with the port in use, else the stored user choice (0 for none). The entry array
    // is the host's to free with CoTaskMemFree. 0x80043002 for null, 0x80043003 out of memory.
    virtual HRESULT VEXAPI GetConfiguration(MM_CONFIGURATION* config) = 0;
    // Stores the port of the one entry as the user's choice and, when started, moves to it: the
    // phone on the old port is reported removed on this thread. 0x80043002 for a record that is
    // not one port entry (nothing changes); a port that cannot be opened returns the open's
    // error, and the module goes back to the old port. The record stays the host's.
    virtual HRESULT VEXAPI SetConfiguration(MM_CONFIGURATION config) = 0;

protected:
    ~IConfigurationMM() = default;
};
