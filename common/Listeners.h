// Listener interfaces shared between the phone link, the media engine and the connections.
#pragma once

#include "vexrsmm/ComTypes.h"

// State reports of a phone link. The defaults do nothing; callers ignore the results.
class CStateListener {
public:
    // text belongs to the caller, who frees it after the call.
    virtual int32_t OnIdentified(BSTR text);
    virtual int32_t OnLinkLost();
    // 0xFF stands for every device.
    virtual int32_t OnDeviceLost(const uint8_t* key);
    virtual int32_t OnStateChanged();

protected:
    CStateListener() = default;
    CStateListener(const CStateListener&) = default;
    CStateListener& operator=(const CStateListener&) = default;
    virtual ~CStateListener() = default;
};

// Received messages of a phone link; the bytes are valid only during the call.
class CDataListener {
public:
    virtual int32_t OnMessage(uint32_t length, const uint8_t* data);

protected:
    CDataListener() = default;
    CDataListener(const CDataListener&) = default;
    CDataListener& operator=(const CDataListener&) = default;
    virtual ~CDataListener() = default;
};

// How the media engine addresses live connections.
class CMediaListener {
public:
    virtual int32_t OnMediaValue(uint32_t value);
    virtual int32_t OnMediaStopped() = 0;
    virtual int32_t OnDeviceGone(const uint8_t* key) = 0;

protected:
    CMediaListener() = default;
    CMediaListener(const CMediaListener&) = default;
    CMediaListener& operator=(const CMediaListener&) = default;
    virtual ~CMediaListener() = default;
};

constexpr uint8_t kEveryDevice = 0xFF;
