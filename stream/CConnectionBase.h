// A connection ties one data stream to one device. It keeps its own copy of the device record,
// the channel it was connected with, and a binding record that the live-object registry holds
// while it is connected. How it reaches the device (attaching, sending) and what it does with
// the device's events (a received message, the stream closed) are left to derived classes.
//
// Every connection is a live connection of the registry from construction to destruction, so
// the media engine's stop reaches it through OnMediaStopped.
#pragma once

#include "com/CLiveObjectRegistry.h"
#include "common/Listeners.h"
#include "media/CDevice.h"
#include "module/base/VexError.h"

#include <cstdint>
#include <memory>

class CConnectionBase : public CMediaListener {
public:
    static constexpr uint32_t kUnconnectedChannel = 255;

    // Enters the registry's connection set.
    CConnectionBase();
    CConnectionBase(const CConnectionBase&) = delete;
    CConnectionBase& operator=(const CConnectionBase&) = delete;
    // Leaves the connection set and the binding set.
    ~CConnectionBase() override;

    virtual HRESULT AttachLink() { return PureVirtualCall(); }
    virtual HRESULT DetachLink() { return PureVirtualCall(); }
    virtual HRESULT Send(uint32_t /*length*/, const uint8_t* /*data*/) { return PureVirtualCall(); }
    // A whole message from the device; the bytes are valid only during the call.
    virtual HRESULT OnDataReceived(uint32_t /*length*/, const uint8_t* /*data*/) {
        return PureVirtualCall();
    }
    // The stream has gone from the module's side.
    virtual HRESULT OnDisconnected() { return PureVirtualCall(); }
    // Keeps a copy of the record and its key: 0, or E_FAIL for a pointer that is not readable
    // (the bound device is then unchanged). A text that cannot be copied throws to the caller.
    virtual HRESULT BindDevice(const CDevice* device);

    // Remembers key and channel, attaches to the bound device's link and, unless that failed,
    // enters the binding set. Returns AttachLink's result.
    HRESULT Connect(const uint8_t* key, uint32_t channel);
    // Detaches, clears the key and leaves the binding set. Returns DetachLink's result.
    HRESULT Disconnect();
    // Sends one whole message: Send's result, or 0x8004360A (no log line) for an empty or
    // unreadable message.
    HRESULT WriteMessage(const uint8_t* data, uint32_t length);

    // The media engine stops: detach, then tell the stream it is closed.
    int32_t OnMediaStopped() override;
    // The same as OnMediaStopped when key names the bound device.
    int32_t OnDeviceGone(const uint8_t* key) override;

    uint32_t GetChannel() const { return Channel; }
    uint8_t GetDeviceKey() const { return DeviceKey; }
    const CDevice& GetBoundDevice() const { return *BoundDevice; }

private:
    void DetachAndNotify();

    uint32_t Channel = kUnconnectedChannel;
    uint8_t DeviceKey = 0;
    std::unique_ptr<CDevice> BoundDevice = std::make_unique<CDevice>();
    // In the registry's binding set from a successful Connect to Disconnect or destruction.
    CBindingRecord Binding;
};
