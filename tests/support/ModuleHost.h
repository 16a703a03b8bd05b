// A host as the framework is one, for tests of the whole module on either system: it loads the
// module through CModuleLibrary (libvexrsmm.so with dlopen, VexRSMM.dll with LoadLibrary),
// resolves the five exports, holds media objects and data streams through their interfaces, and
// implements the host's two callbacks, recording every notification.
//
//   CModuleLibrary library;
//   ASSERT_TRUE(library.Load()) << library.Error();
//   CHostLog log;
//   CHostMediaNotify notify(log);
//   CHostMedia media(library);
//   ASSERT_EQ(media.SetPort(3), S_OK);                  // before Initialize: opened after 0.5 s
//   ASSERT_EQ(media.Media()->Initialize(notify.Unknown()), S_OK);
//   ASSERT_TRUE(log.WaitFor(HostCall::DeviceAdded, 1, 30000));
//
// The callback objects count their references (the host's own one included) and never delete
// themselves, so a test can check that the module gave back exactly what it took. Every
// notification is copied during the call (the module frees its records afterwards), with the
// calling thread; a scripted action may run inside the call before it is recorded, so a test
// that sees the record knows the action has returned.
#pragma once

#include "support/ModuleLibrary.h"
#include "vexrsmm/MediaInterfaces.h"
#include "vexrsmm/VexGuids.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using HostBytes = std::vector<uint8_t>;

// UTF-8 text of a BSTR; empty for null.
std::string HostText(BSTR text);

// The host's calls that the module makes.
enum class HostCall { MediaEvent, DeviceAdded, DeviceRemoved, DeviceChanged, Data, Closed };
const char* HostCallName(HostCall call);

// An MM_DEVICE_INFO as the host copied it during a call or from GetDeviceList.
struct DeviceSnapshot {
    uint16_t id = 0;
    bool hasName = false;
    std::string name;
    bool hasDetail = false;
    std::string detail;
    uint8_t status = 0;
    uint32_t inUse = 0;
    bool reservedZero = true; // the fields the record keeps zero are zero

    static DeviceSnapshot Of(const MM_DEVICE_INFO& info);
};

struct HostNotification {
    size_t index = 0; // position among all notifications of the log, from 0
    HostCall call = HostCall::Data;
    const void* target = nullptr; // the callback object that was called
    uint64_t thread = 0;          // the system's id of the calling thread
    uint32_t value = 0;           // NotifyDeviceAdded's value, NotifyMediaEvent's value
    GUID module{};                // NotifyMediaEvent's identity
    DeviceSnapshot device;        // the device notifications
    HostBytes data;               // NotifyData
};

// Every notification of the callbacks that share it, in the order they came.
class CHostLog {
public:
    using Match = std::function<bool(const HostNotification&)>;
    static constexpr uint32_t kDefaultTimeoutMs = 30000;

    void Add(HostNotification notification);
    std::vector<HostNotification> All() const;
    // The notifications of one kind, optionally only those to one callback object.
    std::vector<HostNotification> Of(HostCall call, const void* target = nullptr) const;
    size_t Count(HostCall call, const void* target = nullptr) const;
    // Waits until count notifications of the kind have come; false on time-out.
    bool WaitFor(HostCall call, size_t count, uint32_t timeoutMs = kDefaultTimeoutMs,
                 const void* target = nullptr);
    // Waits until the notifications so far satisfy done; false on time-out.
    bool WaitUntil(const std::function<bool(const std::vector<HostNotification>&)>& done,
                   uint32_t timeoutMs = kDefaultTimeoutMs);
    // Text of every notification, for failure messages.
    std::string Describe() const;

private:
    mutable std::mutex m_lock; // guards m_notifications
    std::condition_variable m_changed;
    std::vector<HostNotification> m_notifications;
};

// IUnknown of a host object: answers IUnknown and its own interface, counts references and
// never deletes itself (the test owns it).
template <class Interface> class CHostObject : public Interface {
public:
    explicit CHostObject(const IID& iid) : m_iid(iid) {}
    CHostObject(const CHostObject&) = delete;
    CHostObject& operator=(const CHostObject&) = delete;

    HRESULT VEXAPI QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_NOINTERFACE;
        }
        if (iid != IID_IUnknown && iid != m_iid) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *out = static_cast<Interface*>(this);
        return S_OK;
    }
    ULONG VEXAPI AddRef() override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_changed.notify_all();
        return ++m_references;
    }
    ULONG VEXAPI Release() override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_references <= 1) {
            // Only the host's own reference is left: the module gives back more than it took.
            ++m_overReleases;
            return m_references;
        }
        m_changed.notify_all();
        return --m_references;
    }

    IUnknown* Unknown() { return this; }
    // References held, the host's own one included: 1 when the module holds none.
    ULONG References() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_references;
    }
    // Releases that would have taken the host's own reference.
    unsigned OverReleases() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_overReleases;
    }
    // Waits until the count is the given one (a release may come from another thread once a
    // call has returned); false on time-out.
    bool WaitForReferences(ULONG count, uint32_t timeoutMs) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_references == count; });
    }

protected:
    ~CHostObject() = default;

private:
    const IID m_iid;
    mutable std::mutex m_lock; // guards the two counts
    std::condition_variable m_changed;
    ULONG m_references = 1;
    unsigned m_overReleases = 0;
};

// Runs scripted actions inside the module's calls; one action per kind of call.
class CHostActions {
public:
    using Action = std::function<void(const HostNotification&)>;

    void Set(HostCall call, Action action);
    void Clear(HostCall call);
    // Runs the action set for the call, if any; it runs outside the lock, so it may set actions.
    void Run(const HostNotification& notification) const;

private:
    mutable std::mutex m_lock; // guards m_actions
    std::map<HostCall, Action> m_actions;
};

// The host's device callback, IMediaNotifyMM.
class CHostMediaNotify final : public CHostObject<IMediaNotifyMM> {
public:
    explicit CHostMediaNotify(CHostLog& log) : CHostObject(IID_IMediaNotifyMM), m_log(log) {}
    ~CHostMediaNotify() = default;

    HRESULT VEXAPI NotifyMediaEvent(GUID module, uint32_t value) override;
    HRESULT VEXAPI NotifyDeviceAdded(uint32_t value, MM_DEVICE_INFO* info) override;
    HRESULT VEXAPI NotifyDeviceRemoved(MM_DEVICE_INFO* info) override;
    HRESULT VEXAPI NotifyDeviceChanged(MM_DEVICE_INFO* info) override;

    CHostActions actions;

private:
    void Record(HostNotification notification);

    CHostLog& m_log;
};

// The host's data callback of a stream, IDataNotifyMM.
class CHostDataNotify final : public CHostObject<IDataNotifyMM> {
public:
    explicit CHostDataNotify(CHostLog& log) : CHostObject(IID_IDataNotifyMM), m_log(log) {}
    ~CHostDataNotify() = default;

    HRESULT VEXAPI NotifyData(uint32_t length, uint8_t* data) override;
    HRESULT VEXAPI NotifyClosed() override;

    CHostActions actions;

private:
    void Record(HostNotification notification);

    CHostLog& m_log;
};

// What GetMediaInfo wrote, copied; the name's BSTR is freed by the helper.
struct MediaInfoSnapshot {
    GUID module{};
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    bool hasName = false;
    std::string name;
    uint32_t nameBytes = 0; // SysStringByteLen of the name
    uint8_t started = 0;
    uint8_t value3 = 0;
    uint32_t value4 = 0;
};

// What GetDeviceList wrote, copied; the array and its texts are freed by the helper.
struct DeviceListSnapshot {
    GUID module{};
    uint32_t value = 0;
    uint16_t count = 0;
    bool hasArray = false;
    std::vector<DeviceSnapshot> devices;
};

// One media object from VexLoadModule, held through its three interface pointers.
class CHostMedia {
public:
    explicit CHostMedia(CModuleLibrary& library);
    CHostMedia(const CHostMedia&) = delete;
    CHostMedia& operator=(const CHostMedia&) = delete;
    ~CHostMedia(); // Release()

    // VexLoadModule's result, then those of the two QueryInterface calls.
    HRESULT LoadResult() const { return m_loadResult; }
    bool IsLoaded() const { return m_media != nullptr && m_configuration != nullptr; }
    IUnknown* Unknown() const { return m_unknown; }
    IMediaMM* Media() const { return m_media; }
    IConfigurationMM* Configuration() const { return m_configuration; }

    // SetConfiguration with one port entry.
    HRESULT SetPort(uint32_t port);
    // GetConfiguration; the entry is freed here. 0xFFFFFFFF when the call failed.
    uint32_t GetPort(HRESULT* result = nullptr);
    MediaInfoSnapshot GetMediaInfo(HRESULT* result = nullptr);
    DeviceListSnapshot GetDeviceList(HRESULT* result = nullptr);

    // Releases the three references; the count the last Release returned (0 when the object
    // is gone), or 0 when nothing was held.
    ULONG Release();

private:
    HRESULT m_loadResult = E_FAIL;
    IUnknown* m_unknown = nullptr;
    IMediaMM* m_media = nullptr;
    IConfigurationMM* m_configuration = nullptr;
};

// The host's reference on one data stream.
class CHostStream {
public:
    CHostStream() = default;
    CHostStream(const CHostStream&) = delete;
    CHostStream& operator=(const CHostStream&) = delete;
    ~CHostStream(); // Release()

    // OpenDataStream on the device; the stream is held on success.
    HRESULT Open(IMediaMM* media, uint16_t deviceId, uint32_t channel);
    IDataStreamMM* Get() const { return m_stream; }
    IDataStreamMM* operator->() const { return m_stream; }
    explicit operator bool() const { return m_stream != nullptr; }

    HRESULT Send(const HostBytes& message);
    MM_STREAM_INFO Info(HRESULT* result = nullptr);
    // Releases the host's reference; the count Release returned, 0 when nothing was held.
    ULONG Release();
    // Hands the reference to the caller (for instance a callback that releases it).
    IDataStreamMM* Detach();

private:
    IDataStreamMM* m_stream = nullptr;
};
