#include "tools/vexhost/HostEvents.h"

#include "platform/CComBSTR.h"
#include "platform/ProcessInfo.h"
#include "platform/Tick.h"
#include "vexrsmm/OleRuntime.h"

const char* HostEventName(HostEventKind kind) {
    switch (kind) {
    case HostEventKind::MediaEvent:
        return "NotifyMediaEvent";
    case HostEventKind::DeviceAdded:
        return "NotifyDeviceAdded";
    case HostEventKind::DeviceRemoved:
        return "NotifyDeviceRemoved";
    case HostEventKind::DeviceChanged:
        return "NotifyDeviceChanged";
    case HostEventKind::Data:
        return "NotifyData";
    // Leaves the switch for the last return, so that every path gives a name.
    case HostEventKind::StreamClosed:
        break;
    }
    return "NotifyClosed";
}

std::string TextOfBstr(BSTR text) {
    return text != nullptr ? WideToUtf8(text, SysStringLen(text)) : std::string();
}

// Copies without freeing; whoever owns the record must still release its strings.
HostDevice CopyDevice(const MM_DEVICE_INFO* info) {
    HostDevice device;
    if (info != nullptr) {
        device.id = info->Id;
        device.name = TextOfBstr(info->Name);
        device.detail = TextOfBstr(info->Detail);
        device.status = info->Status;
        device.inUse = info->InUse;
    }
    return device;
}

HostEvent StampedEvent(HostEventKind kind) {
    HostEvent event;
    event.kind = kind;
    event.tick = GetTickCount();
    event.wallTime = LocalTimestamp();
    return event;
}

EventLogMatch<HostEvent> IsHostEvent(HostEventKind kind) {
    // The kind is captured by value because the matcher outlives this call.
    return [kind](const HostEvent& event) { return event.kind == kind; };
}

EventLogMatch<HostEvent> IsStreamEvent(HostEventKind kind, uint32_t stream) {
    return [kind, stream](const HostEvent& event) {
        return event.kind == kind && event.stream == stream;
    };
}
