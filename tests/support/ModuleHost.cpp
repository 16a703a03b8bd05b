#include "support/ModuleHost.h"

#include "platform/ProcessInfo.h"
#include "vexrsmm/OleRuntime.h"

#include <chrono>
#include <cstdio>

namespace {

constexpr uint32_t kNoPort = 0xFFFFFFFF;

// Writes one code point as one to four bytes, the lead byte telling how many follow with six bits
// each. 0x20AC takes the third branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, which is E2 82 AC.
void AppendUtf8(std::string& text, uint32_t code) {
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | code >> 6);
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | code >> 12);
        text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | code >> 18);
        text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string GuidText(const GUID& guid) {
    char text[40];
    // Braces, dashes and 32 digits make 38 characters, which with the ending null fit the 40
    // bytes.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

} // namespace

// Null and empty both give an empty string, so the snapshots keep a separate flag for null. The
// length comes from the BSTR itself, so a null character inside the text doesn't end it.
std::string HostText(BSTR text) {
    std::string utf8;
    if (text == nullptr) {
        return utf8;
    }
    const uint32_t length = SysStringLen(text);
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t code = static_cast<uint16_t>(text[i]);
        // The bound on i + 1 is tested before the next unit is read. A surrogate without its
        // partner is not a pair and is encoded alone, as three bytes, so broken text still shows
        // up in the result.
        const bool pair = code >= 0xD800 && code < 0xDC00 && i + 1 < length &&
                          static_cast<uint16_t>(text[i + 1]) >= 0xDC00 &&
                          static_cast<uint16_t>(text[i + 1]) < 0xE000;
        if (pair) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The ++i uses up the low half, which the loop would otherwise encode a
            // second time.
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint16_t>(text[++i]) - 0xDC00);
        }
        AppendUtf8(utf8, code);
    }
    return utf8;
}

// ---- notifications ----

const char* HostCallName(HostCall call) {
    switch (call) {
    case HostCall::MediaEvent:
        return "NotifyMediaEvent";
    case HostCall::DeviceAdded:
        return "NotifyDeviceAdded";
    case HostCall::DeviceRemoved:
        return "NotifyDeviceRemoved";
    case HostCall::DeviceChanged:
        return "NotifyDeviceChanged";
    case HostCall::Data:
        return "NotifyData";
    case HostCall::Closed:
        return "NotifyClosed";
    }
    // Reached only by a value outside the cases above. Leaving out a default label lets the
    // compiler warn when a new HostCall has no name here.
    return "?";
}

// Copies the texts instead of keeping the pointers, because GetDeviceList frees the record's
// strings right after taking the snapshot.
DeviceSnapshot DeviceSnapshot::Of(const MM_DEVICE_INFO& info) {
    DeviceSnapshot device;
    device.id = info.Id;
    device.hasName = info.Name != nullptr;
    device.name = HostText(info.Name);
    device.hasDetail = info.Detail != nullptr;
    device.detail = HostText(info.Detail);
    device.status = info.Status;
    device.inUse = info.InUse;
    device.reservedZero =
        info.Zero == 0 && info.Zero2[0] == 0 && info.Zero2[1] == 0 && info.Zero2[2] == 0;
    return device;
}

void CHostLog::Add(HostNotification notification) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Numbered under the lock, so the index equals the entry's position and gives one order across
    // all objects and threads that share the log.
    notification.index = m_notifications.size();
    m_notifications.push_back(std::move(notification));
    // Wakes all waiters, since each may be waiting for a different condition.
    m_changed.notify_all();
}

std::vector<HostNotification> CHostLog::All() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_notifications;
}

// Works on the copy that All returns, so the lock is not held while matching. A null target
// matches every object.
std::vector<HostNotification> CHostLog::Of(HostCall call, const void* target) const {
    std::vector<HostNotification> matching;
    for (const HostNotification& notification : All()) {
        if (notification.call == call && (target == nullptr || notification.target == target)) {
            matching.push_back(notification);
        }
    }
    return matching;
}

size_t CHostLog::Count(HostCall call, const void* target) const {
    return Of(call, target).size();
}

// Counts entries already in the log as well, so a notification that arrives before the wait begins
// is not missed. The count is a minimum and covers the whole log, not just what is new.
bool CHostLog::WaitFor(HostCall call, size_t count, uint32_t timeoutMs, const void* target) {
    return WaitUntil(
        [&](const std::vector<HostNotification>& all) {
            // Counted by hand because m_lock is held here: calling Count would lock the same mutex
            // again and hang.
            size_t found = 0;
            for (const HostNotification& notification : all) {
                found += notification.call == call &&
                                 (target == nullptr || notification.target == target)
                             ? 1
                             : 0;
            }
            return found >= count;
        },
        timeoutMs);
}

// The condition runs on the waiting thread with m_lock held, so it must not call back into this
// log, and the vector it is given must not be used after it returns. On a timeout the condition is
// tested once more and that result is returned.
bool CHostLog::WaitUntil(const std::function<bool(const std::vector<HostNotification>&)>& done,
                         uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return done(m_notifications); });
}

std::string CHostLog::Describe() const {
    std::string text;
    for (const HostNotification& n : All()) {
        char line[160];
        std::snprintf(line, sizeof line, "#%zu %s to %p on thread %llu", n.index,
                      HostCallName(n.call), n.target, static_cast<unsigned long long>(n.thread));
        text += line;
        if (n.call == HostCall::Data) {
            text += " (" + std::to_string(n.data.size()) + " bytes)";
        } else if (n.call == HostCall::MediaEvent) {
            text += " " + GuidText(n.module) + " " + std::to_string(n.value);
        } else if (n.call != HostCall::Closed) {
            // A long device name is cut to what fits in the line buffer.
            std::snprintf(line, sizeof line, " id 0x%04X \"%s\"", n.device.id,
                          n.device.name.c_str());
            text += line;
        }
        text += "\n";
    }
    return text;
}

void CHostActions::Set(HostCall call, Action action) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_actions[call] = std::move(action);
}

void CHostActions::Clear(HostCall call) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_actions.erase(call);
}

// A call without an action set does nothing. An action given to Set must be callable; to remove
// one, use Clear.
void CHostActions::Run(const HostNotification& notification) const {
    Action action;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_actions.find(notification.call);
        if (found == m_actions.end()) {
            return;
        }
        // Copied so that it can run after the lock is released. An action may then block, or set
        // or clear actions, its own included, without a deadlock, and its copy stays alive until
        // it returns.
        action = found->second;
    }
    action(notification);
}

namespace {

HostNotification DeviceNotification(HostCall call, const void* target, const MM_DEVICE_INFO* info) {
    HostNotification notification;
    notification.call = call;
    notification.target = target;
    // Has to be read on the thread the module calls on, so this helper must run inside the
    // notification itself.
    notification.thread = CurrentThreadId();
    if (info != nullptr) {
        notification.device = DeviceSnapshot::Of(*info);
    }
    return notification;
}

} // namespace

HRESULT CHostMediaNotify::NotifyMediaEvent(GUID module, uint32_t value) {
    HostNotification notification = DeviceNotification(HostCall::MediaEvent, this, nullptr);
    notification.module = module;
    notification.value = value;
    Record(std::move(notification));
    return S_OK;
}

HRESULT CHostMediaNotify::NotifyDeviceAdded(uint32_t value, MM_DEVICE_INFO* info) {
    HostNotification notification = DeviceNotification(HostCall::DeviceAdded, this, info);
    notification.value = value;
    Record(std::move(notification));
    return S_OK;
}

HRESULT CHostMediaNotify::NotifyDeviceRemoved(MM_DEVICE_INFO* info) {
    Record(DeviceNotification(HostCall::DeviceRemoved, this, info));
    return S_OK;
}

HRESULT CHostMediaNotify::NotifyDeviceChanged(MM_DEVICE_INFO* info) {
    Record(DeviceNotification(HostCall::DeviceChanged, this, info));
    return S_OK;
}

void CHostMediaNotify::Record(HostNotification notification) {
    // The action comes before the entry: a test that sees the entry in the log knows that the
    // action has finished. While an action blocks, its notification is not in the log, and
    // notifications caused from inside it are logged first. This object is used again after the
    // action, so the action must not destroy it.
    actions.Run(notification);
    m_log.Add(std::move(notification));
}

HRESULT CHostDataNotify::NotifyData(uint32_t length, uint8_t* data) {
    HostNotification notification;
    notification.call = HostCall::Data;
    notification.target = this;
    notification.thread = CurrentThreadId();
    if (data != nullptr) {
        // The bytes are copied during the call, as the module's buffer need not outlive it. Null
        // data gives an empty entry whatever the length says.
        notification.data.assign(data, data + length);
    }
    Record(std::move(notification));
    return S_OK;
}

HRESULT CHostDataNotify::NotifyClosed() {
    HostNotification notification;
    notification.call = HostCall::Closed;
    notification.target = this;
    notification.thread = CurrentThreadId();
    Record(std::move(notification));
    return S_OK;
}

void CHostDataNotify::Record(HostNotification notification) {
    // Same order as for the media notifications: a stream released inside NotifyClosed is already
    // released when the Closed entry appears.
    actions.Run(notification);
    m_log.Add(std::move(notification));
}

// ---- the media object ----

CHostMedia::CHostMedia(CModuleLibrary& library) {
    // Without the entry point all interface pointers stay unset. The other methods except Release
    // use them unchecked, so a test must make sure that loading worked first.
    if (library.VexLoadModule == nullptr) {
        return;
    }
    m_loadResult = library.VexLoadModule(0, &m_unknown);
    if (FAILED(m_loadResult) || m_unknown == nullptr) {
        return;
    }
    // Each interface obtained adds a reference of its own, which Release gives back. m_loadResult
    // ends up with the result of the last step tried, and an interface obtained before a failure
    // is still released.
    m_loadResult = m_unknown->QueryInterface(IID_IMediaMM, reinterpret_cast<void**>(&m_media));
    if (SUCCEEDED(m_loadResult)) {
        m_loadResult = m_unknown->QueryInterface(IID_IConfigurationMM,
                                                 reinterpret_cast<void**>(&m_configuration));
    }
}

CHostMedia::~CHostMedia() {
    Release();
}

HRESULT CHostMedia::SetPort(uint32_t port) {
    MM_CONFIG_ENTRY entry{};
    entry.Type = kConfigEntryPort;
    // Only the low byte is kept: port 258 would be sent as 2.
    entry.Port = static_cast<uint8_t>(port);
    MM_CONFIGURATION config{};
    config.Count = 1;
    config.Entries = &entry;
    return m_configuration->SetConfiguration(config);
}

uint32_t CHostMedia::GetPort(HRESULT* result) {
    MM_CONFIGURATION config{};
    const HRESULT hr = m_configuration->GetConfiguration(&config);
    if (result != nullptr) {
        *result = hr;
    }
    uint32_t port = kNoPort;
    if (SUCCEEDED(hr) && config.Count == 1 && config.Entries != nullptr &&
        config.Entries[0].Type == kConfigEntryPort) {
        port = config.Entries[0].Port;
    }
    // Done after the port has been read from the array. If the call failed without writing
    // anything, the pointer is still null from the initialization, which CoTaskMemFree ignores.
    CoTaskMemFree(config.Entries);
    return port;
}

MediaInfoSnapshot CHostMedia::GetMediaInfo(HRESULT* result) {
    MM_MEDIA_INFO info{};
    const HRESULT hr = m_media->GetMediaInfo(&info);
    if (result != nullptr) {
        *result = hr;
    }
    MediaInfoSnapshot snapshot;
    snapshot.module = info.Module;
    snapshot.value1 = info.Value1;
    snapshot.value2 = info.Value2;
    snapshot.hasName = info.Name != nullptr;
    snapshot.name = HostText(info.Name);
    // Taken from the BSTR's own length in bytes, which the converted name no longer shows.
    snapshot.nameBytes = info.Name != nullptr ? SysStringByteLen(info.Name) : 0;
    snapshot.started = info.Started;
    snapshot.value3 = info.Value3;
    snapshot.value4 = info.Value4;
    SysFreeString(info.Name);
    return snapshot;
}

DeviceListSnapshot CHostMedia::GetDeviceList(HRESULT* result) {
    MM_DEVICE_LIST list{};
    const HRESULT hr = m_media->GetDeviceList(&list);
    if (result != nullptr) {
        *result = hr;
    }
    DeviceListSnapshot snapshot;
    snapshot.module = list.Module;
    snapshot.value = list.Value;
    snapshot.count = list.Count;
    // Tells a null array from an array with no devices in it.
    snapshot.hasArray = list.Devices != nullptr;
    if (list.Devices != nullptr) {
        for (uint16_t i = 0; i < list.Count; ++i) {
            // The snapshot must come before the two frees, which end the life of the texts it
            // copies.
            snapshot.devices.push_back(DeviceSnapshot::Of(list.Devices[i]));
            SysFreeString(list.Devices[i].Name);
            SysFreeString(list.Devices[i].Detail);
        }
    }
    CoTaskMemFree(list.Devices);
    return snapshot;
}

// Returns the count reported by the last reference given back, so anything above zero after a full
// release means that someone else still holds the object. Clearing each pointer makes a repeated
// call harmless, such as the one from the destructor; it returns 0.
ULONG CHostMedia::Release() {
    ULONG count = 0;
    if (m_configuration != nullptr) {
        count = m_configuration->Release();
        m_configuration = nullptr;
    }
    if (m_media != nullptr) {
        count = m_media->Release();
        m_media = nullptr;
    }
    if (m_unknown != nullptr) {
        count = m_unknown->Release();
        m_unknown = nullptr;
    }
    return count;
}

// ---- data streams ----

CHostStream::~CHostStream() {
    Release();
}

HRESULT CHostStream::Open(IMediaMM* media, uint16_t deviceId, uint32_t channel) {
    // Gives back an earlier stream first, as its pointer would otherwise be overwritten and its
    // reference lost.
    Release();
    return media->OpenDataStream(deviceId, channel, &m_stream);
}

HRESULT CHostStream::Send(const HostBytes& message) {
    // SendData takes a pointer to bytes it could change, so it gets a copy and the caller's
    // message stays as it was.
    HostBytes copy = message;
    return m_stream->SendData(static_cast<uint32_t>(copy.size()), copy.data());
}

MM_STREAM_INFO CHostStream::Info(HRESULT* result) {
    MM_STREAM_INFO info{};
    const HRESULT hr = m_stream->GetStreamInfo(&info);
    if (result != nullptr) {
        *result = hr;
    }
    return info;
}

ULONG CHostStream::Release() {
    // The member is cleared before the reference is released, so a callback that comes back here
    // during the release finds nothing to release twice.
    IDataStreamMM* stream = Detach();
    return stream != nullptr ? stream->Release() : 0;
}

// Hands the reference to the caller, who must release it; the destructor then leaves the stream
// alone.
IDataStreamMM* CHostStream::Detach() {
    IDataStreamMM* stream = m_stream;
    m_stream = nullptr;
    return stream;
}
