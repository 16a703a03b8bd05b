// Helpers of the media object tests: the host's callback, a media object whose media thread
// reports what it did, COM numbers mapped to pseudo-terminals in a temporary store, and the
// store's two port settings (registry value "Port" and custom data item "UserPort").
#pragma once

#include "media/CCoMediaMM.h"
#include "platform/ComPortNames.h"
#include "platform/Tick.h"
#include "support/TempStore.h"
#include "support/VexResults.h"
#include "support/WaitUntil.h"
#include "toolkit/VexTools.h"
#include "tools/platform/posix/PseudoTerminal.h"
#include "tools/platform/posix/SymbolicLink.h"
#include "vexrsmm/OleRuntime.h"
#include "vexrsmm/VexGuids.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace mediaobjecttest {

// Long enough for a mode switch with its fixed pauses, a 5 s retry and a loaded machine.
constexpr uint32_t kGenerousWaitMs = 20000;
constexpr uint32_t kFirstWaitMs = 500;
constexpr uint32_t kRetryWaitMs = 5000;
constexpr uint8_t kPhoneKey = 0x55;

inline std::string Utf8(BSTR text) {
    return text == nullptr ? std::string() : WideToUtf8(text, SysStringLen(text));
}

// Items that any thread adds and a test waits for.
template <typename Item> class CRecorder {
public:
    using Match = std::function<bool(const Item&)>;

    void Add(Item item) {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_items.push_back(std::move(item));
        }
        m_changed.notify_all();
    }
    std::vector<Item> All() const {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_items;
    }
    std::vector<Item> Matching(const Match& match) const {
        std::vector<Item> found;
        for (const Item& item : All()) {
            if (match(item)) {
                found.push_back(item);
            }
        }
        return found;
    }
    size_t Count(const Match& match) const { return Matching(match).size(); }
    void Clear() {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_items.clear();
    }
    // True once count items match, within the wait.
    bool WaitFor(const Match& match, size_t count = 1, uint32_t timeoutMs = kGenerousWaitMs) {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
            size_t found = 0;
            for (const Item& item : m_items) {
                found += match(item) ? 1 : 0;
            }
            return found >= count;
        });
    }

private:
    mutable std::mutex m_mutex; // guards m_items
    std::condition_variable m_changed;
    std::vector<Item> m_items;
};

enum class HostCall { MediaEvent, Added, Removed, Changed };

struct HostEvent {
    HostCall call;
    uint32_t value; // NotifyDeviceAdded's first argument
    uint16_t id;
    std::string name;
};

inline CRecorder<HostEvent>::Match Is(HostCall call) {
    return [call](const HostEvent& e) { return e.call == call; };
}

// The host's media callback. The test owns it: its count only records the references the
// module holds. Without offersNotify it answers only IUnknown, as a wrong object would.
class CTestMediaNotify : public IMediaNotifyMM {
public:
    static constexpr HRESULT kRefusal = E_NOINTERFACE;

    explicit CTestMediaNotify(bool offersNotify = true) : m_offers(offersNotify) {}
    CTestMediaNotify(const CTestMediaNotify&) = delete;
    CTestMediaNotify& operator=(const CTestMediaNotify&) = delete;
    ~CTestMediaNotify() = default;

    HRESULT VEXAPI QueryInterface(REFIID iid, void** out) override {
        if (IsEqualGUID(iid, IID_IUnknown) || (m_offers && IsEqualGUID(iid, IID_IMediaNotifyMM))) {
            *out = static_cast<IMediaNotifyMM*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return kRefusal;
    }
    ULONG VEXAPI AddRef() override { return static_cast<ULONG>(++m_references); }
    ULONG VEXAPI Release() override { return static_cast<ULONG>(--m_references); }

    HRESULT VEXAPI NotifyMediaEvent(GUID /*module*/, uint32_t value) override {
        events.Add({HostCall::MediaEvent, value, 0, {}});
        return S_OK;
    }
    HRESULT VEXAPI NotifyDeviceAdded(uint32_t value, MM_DEVICE_INFO* info) override {
        return Record(HostCall::Added, value, info);
    }
    HRESULT VEXAPI NotifyDeviceRemoved(MM_DEVICE_INFO* info) override {
        return Record(HostCall::Removed, 0, info);
    }
    HRESULT VEXAPI NotifyDeviceChanged(MM_DEVICE_INFO* info) override {
        return Record(HostCall::Changed, 0, info);
    }

    int References() const { return m_references; }
    IUnknown* AsUnknown() { return this; }

    CRecorder<HostEvent> events;

private:
    HRESULT Record(HostCall call, uint32_t value, const MM_DEVICE_INFO* info) {
        events.Add({call, value, info->Id, Utf8(info->Name)});
        return S_OK;
    }

    bool m_offers;
    std::atomic<int> m_references{0};
};

enum class EngineStep { Probe, Timeout, User };

// What the medium looked like right after one step of its media thread.
struct EngineEvent {
    EngineStep step;
    uint32_t port;
    uint32_t wait;
    bool linkOpen;
    uint32_t tick;
};

inline CRecorder<EngineEvent>::Match Is(EngineStep step) {
    return [step](const EngineEvent& e) { return e.step == step; };
}

// A time-out that left the phone link with its port open.
inline bool OpenedThePort(const EngineEvent& e) {
    return e.step == EngineStep::Timeout && e.linkOpen;
}

// The media object with a window on its medium: every sweep's probe and every time-out is
// recorded with the port, the wait time-out and whether the phone link has a port open. It
// stops itself before its recorder goes, so the media thread never calls into a half-destroyed
// object.
class CTestMedia : public CCoMediaMM {
public:
    ~CTestMedia() override {
        Uninitialize();
        if (Started) {
            Stop();
        }
    }

    int32_t Probe() override {
        const int32_t result = CCoMediaMM::Probe();
        Record(EngineStep::Probe);
        return result;
    }
    int32_t OnTimeout() override {
        const int32_t result = CCoMediaMM::OnTimeout();
        Record(EngineStep::Timeout);
        return result;
    }
    int32_t OnUserEvent() override {
        Record(EngineStep::User);
        return 0;
    }

    // Lets the media thread answer every request made so far: UserEvent is last in its wait
    // order, so its handler runs only once nothing else is pending.
    bool Settle() {
        const size_t before = steps.Count(Is(EngineStep::User));
        UserEvent.Set();
        return steps.WaitFor(Is(EngineStep::User), before + 1);
    }

    IMediaMM* Media() { return this; }
    IConfigurationMM* Configuration() { return this; }
    uint32_t CurrentPort() const { return Port; }
    uint32_t CurrentWait() const { return WaitTimeout; }
    bool LinkOpen() const { return PhoneLink.IsOpen(); }
    bool EngineStarted() const { return Started; }
    bool MediaThreadRunning() const { return Thread.IsRunning(); }

    CRecorder<EngineEvent> steps;

private:
    void Record(EngineStep step) {
        steps.Add({step, Port, WaitTimeout, PhoneLink.IsOpen(), GetTickCount()});
    }
};

// A media object held as the host holds one: one reference, released at the end.
template <typename Media> class CMediaHolder {
public:
    CMediaHolder() : m_media(new Media) { m_media->AddRefImpl(); }
    CMediaHolder(const CMediaHolder&) = delete;
    CMediaHolder& operator=(const CMediaHolder&) = delete;
    ~CMediaHolder() { Release(); }

    Media* operator->() const { return m_media; }
    Media* Get() const { return m_media; }
    // Drops the host's reference now; the object is gone afterwards.
    void Release() {
        if (m_media != nullptr) {
            m_media->ReleaseImpl();
            m_media = nullptr;
        }
    }

private:
    Media* m_media;
};

// One entry of the host's list.
struct ListedDevice {
    uint16_t id;
    std::string name;
};

inline std::vector<ListedDevice> ListDevices(IMediaMM* media) {
    MM_DEVICE_LIST list{};
    std::vector<ListedDevice> devices;
    if (FAILED(media->GetDeviceList(&list))) {
        return devices;
    }
    for (uint16_t i = 0; i < list.Count; ++i) {
        devices.push_back({list.Devices[i].Id, Utf8(list.Devices[i].Name)});
        SysFreeString(list.Devices[i].Name);
        SysFreeString(list.Devices[i].Detail);
    }
    CoTaskMemFree(list.Devices);
    return devices;
}

// A device record as a medium would list it.
inline CDevice* MakeDevice(uint8_t key, const char16_t* name) {
    auto* device = new CDevice;
    device->SetKey(key);
    CComBSTR text(name);
    device->SetName(text);
    return device;
}

// The one-entry record the host hands to SetConfiguration.
struct PortChoice {
    MM_CONFIG_ENTRY entry{kConfigEntryPort, 0, {}};
    MM_CONFIGURATION config{1, 0, &entry};

    explicit PortChoice(uint8_t port) { entry.Port = port; }
    PortChoice(const PortChoice&) = delete;
    PortChoice& operator=(const PortChoice&) = delete;
};

// The port GetConfiguration reports; nothing when it fails. The entry is freed as a host does.
inline std::optional<uint32_t> ReportedPort(IConfigurationMM* configuration) {
    MM_CONFIGURATION config{};
    if (FAILED(configuration->GetConfiguration(&config)) || config.Entries == nullptr) {
        return std::nullopt;
    }
    const uint32_t port = config.Entries[0].Port;
    CoTaskMemFree(config.Entries);
    return port;
}

// The store's two port settings and its COM number mapping.
class CPortStore {
public:
    static constexpr const char* kFrameworkKey =
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vex\\ServiceLayer\\Configurations";
    static constexpr const char* kFallbackKey =
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\ServiceLayer\\Configurations";

    struct RegistryKey {
        const char* path;
        std::optional<uint32_t> port; // the key without a "Port" value when empty
    };

    explicit CPortStore(const CTempStore& store) : m_store(store) {}

    void WriteRegistry(const std::vector<RegistryKey>& keys) const {
        std::string text = "REGEDIT4\n";
        for (const RegistryKey& key : keys) {
            text += std::string("\n[") + key.path + "]\n";
            if (key.port) {
                char value[32];
                std::snprintf(value, sizeof value, "\"Port\"=dword:%08x\n", *key.port);
                text += value;
            }
        }
        m_store.WriteFile("registry.reg", text);
    }

    static bool StoreUserPort(uint32_t port) {
        VEX_CUSTOM_DATA data{};
        data.Size = sizeof data;
        data.Name = SysAllocString(u"UserPort");
        data.Value = port;
        const int32_t stored = VexAddCustomDataItem(kUserPortItem, &data);
        SysFreeString(data.Name);
        return stored >= 0;
    }

    static std::optional<uint32_t> StoredUserPort() {
        VEX_CUSTOM_DATA data{};
        data.Size = sizeof data;
        CComBSTR name(u"UserPort");
        if (VexGetCustomDataItem(kUserPortItem, name, &data) < 0) {
            return std::nullopt;
        }
        return data.Value;
    }

    // The store refuses every change (a directory takes the place of its lock file) and still
    // reads, also for root, whom permissions would not stop.
    void RefuseWrites() const {
        const std::filesystem::path lock = LockPath();
        std::filesystem::remove(lock);
        std::filesystem::create_directories(lock);
    }
    void AllowWrites() const { std::filesystem::remove(LockPath()); }
    std::filesystem::path LockPath() const {
        return std::filesystem::path(m_store.Path()) / ".lock";
    }

    std::string ComLinkPath(uint32_t com) const {
        return m_store.Path() + "/dosdevices/com" + std::to_string(com);
    }
    bool MapCom(uint32_t com, const std::string& target) const {
        std::filesystem::create_directories(m_store.Path() + "/dosdevices");
        return PointLinkAt(ComLinkPath(com), target);
    }

private:
    const CTempStore& m_store;
};

// A line without a phone: a pseudo-terminal whose far end nobody plays.
class CBareLine {
public:
    bool MapTo(const CPortStore& ports, uint32_t com) {
        return m_pty.Create() && ports.MapCom(com, m_pty.SlavePath());
    }
    const std::string& Path() const { return m_pty.SlavePath(); }

    // True while someone holds the line as a port does: its exclusive lock is taken.
    bool IsHeld() const {
        const int fd = open(Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return errno == EBUSY;
        }
        const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
        close(fd);
        return held;
    }

private:
    CPseudoTerminal m_pty;
};

} // namespace mediaobjecttest
