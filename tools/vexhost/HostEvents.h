// What the module tells the host through its callbacks, copied during each call (the module
// frees its records and buffers when the call returns).
#pragma once

#include "tools/vexhost/EventLog.h"
#include "tools/vexhost/HexText.h"
#include "vexrsmm/MediaInterfaces.h"

#include <cstdint>
#include <string>

enum class HostEventKind {
    MediaEvent,    // NotifyMediaEvent
    DeviceAdded,   // NotifyDeviceAdded
    DeviceRemoved, // NotifyDeviceRemoved
    DeviceChanged, // NotifyDeviceChanged
    Data,          // NotifyData of a stream
    StreamClosed,  // NotifyClosed of a stream
};

// The name of the callback method.
const char* HostEventName(HostEventKind kind);

struct HostDevice {
    uint16_t id = 0;
    std::string name;
    std::string detail;
    uint8_t status = 0;
    uint32_t inUse = 0;
};

struct HostEvent {
    HostEventKind kind = HostEventKind::MediaEvent;
    uint32_t tick = 0;    // when it came (GetTickCount)
    std::string wallTime; // the same as local time with milliseconds
    HostDevice device;    // device events
    uint32_t value = 0;   // NotifyMediaEvent's and NotifyDeviceAdded's value
    uint32_t stream = 0;  // stream events: the host's number of the stream
    Bytes data;           // NotifyData
};

using CHostEventLog = CEventLog<HostEvent>;

// UTF-8 text of a BSTR; empty for null.
std::string TextOfBstr(BSTR text);
// A copy of the module's device record; an empty device for null.
HostDevice CopyDevice(const MM_DEVICE_INFO* info);
// A new event of kind stamped with the current time.
HostEvent StampedEvent(HostEventKind kind);

// Matchers for waits.
EventLogMatch<HostEvent> IsHostEvent(HostEventKind kind);
EventLogMatch<HostEvent> IsStreamEvent(HostEventKind kind, uint32_t stream);
