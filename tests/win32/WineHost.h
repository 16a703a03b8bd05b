// A Windows host as the framework is one, for the tests that run under wine: it loads
// VexRSMM.dll with LoadLibrary, resolves the five exports with GetProcAddress, implements the
// host's two callbacks and records every notification. The phone is the Linux vexphone on the
// far end of the pseudo-terminal that the wine prefix maps to the test's COM port.
#pragma once

#include "support/LinkMessages.h"
#include "support/ModuleLibrary.h"
#include "vexrsmm/MediaInterfaces.h"
#include "vexrsmm/VexGuids.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// UTF-8 of a BSTR the module handed over (ASCII is all the tests compare); empty for null.
std::string TextOf(BSTR text);

enum class Call { DeviceAdded, DeviceRemoved, Data, Closed, Other };

struct Notification {
    Call call = Call::Other;
    uint32_t value = 0; // the first argument of NotifyDeviceAdded
    std::string deviceName;
    uint16_t deviceId = 0;
    Bytes data;
};

// Every notification, in the order they came; waits end when the notifications satisfy a test.
class CNotificationLog {
public:
    void Add(Notification notification);
    size_t Count(Call call) const;
    std::vector<Notification> Of(Call call) const;
    bool WaitFor(Call call, size_t count, uint32_t timeoutMs);
    bool WaitUntil(const std::function<bool(const std::vector<Notification>&)>& done,
                   uint32_t timeoutMs);

private:
    mutable std::mutex m_lock; // guards m_notifications
    std::condition_variable m_changed;
    std::vector<Notification> m_notifications;
};

// IUnknown of the host's callback objects; the test owns them, so they never delete themselves.
template <class Interface> class CHostCallback : public Interface {
public:
    explicit CHostCallback(const IID& iid, CNotificationLog& log) : m_iid(iid), m_log(log) {}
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
    ULONG VEXAPI AddRef() override { return ++m_references; }
    ULONG VEXAPI Release() override { return --m_references; }
    IUnknown* Unknown() { return this; }

protected:
    CNotificationLog& Log() { return m_log; }

private:
    const IID m_iid;
    CNotificationLog& m_log;
    std::atomic<ULONG> m_references{1};
};

class CMediaNotify final : public CHostCallback<IMediaNotifyMM> {
public:
    explicit CMediaNotify(CNotificationLog& log) : CHostCallback(IID_IMediaNotifyMM, log) {}
    HRESULT VEXAPI NotifyMediaEvent(GUID module, uint32_t value) override;
    HRESULT VEXAPI NotifyDeviceAdded(uint32_t value, MM_DEVICE_INFO* info) override;
    HRESULT VEXAPI NotifyDeviceRemoved(MM_DEVICE_INFO* info) override;
    HRESULT VEXAPI NotifyDeviceChanged(MM_DEVICE_INFO* info) override;
};

class CDataNotify final : public CHostCallback<IDataNotifyMM> {
public:
    explicit CDataNotify(CNotificationLog& log) : CHostCallback(IID_IDataNotifyMM, log) {}
    HRESULT VEXAPI NotifyData(uint32_t length, uint8_t* data) override;
    HRESULT VEXAPI NotifyClosed() override;
};

// One media object with its two interfaces, released at the end of the test.
class CMedia {
public:
    explicit CMedia(CModuleLibrary& module);
    CMedia(const CMedia&) = delete;
    CMedia& operator=(const CMedia&) = delete;
    ~CMedia();

    IMediaMM* operator->() const { return m_media; }
    IConfigurationMM* Configuration() const { return m_configuration; }
    bool IsLoaded() const { return m_media != nullptr && m_configuration != nullptr; }
    HRESULT SetPort(uint32_t port);
    // The port GetConfiguration reports; 0xFFFFFFFF when it reports none.
    uint32_t GetPort();

private:
    IUnknown* m_unknown = nullptr;
    IMediaMM* m_media = nullptr;
    IConfigurationMM* m_configuration = nullptr;
};

// The test's surroundings, given by the script that starts it under wine.
struct WineSetting {
    // The COM port that the prefix maps to the phone's pseudo-terminal.
    static uint32_t PhonePort();
    // Plays CTS for the preload library of the test fixtures (see ctsplay/).
    static bool SetCts(bool on);
    // Has the same library refuse opens of the port as one that another program holds.
    static bool SetPortBusy(bool busy);
    // The module's log file in the user's application-data folder.
    static std::string LogPath();
    // The module's link counter file of the phone's port, in the same folder.
    static std::string CounterPath();
    // Gives the phone simulator a command line ("hangup", "replug") through its input pipe.
    static bool PhoneCommand(const std::string& command);
    // The phone simulator's report, one JSON object a line.
    static std::string PhoneReportPath();
};

// Lines of a text file (the module's log, the phone's report); none when it cannot be read.
std::vector<std::string> FileLines(const std::string& path);
std::vector<std::string> LogLines();
// Whether a line of the module's log contains the text.
bool LogContains(const std::string& text);
// Polls a file-backed condition (the module's files and the phone's report have no
// notification) until it holds; false after the time-out.
bool WaitForCondition(const std::function<bool()>& done, uint32_t timeoutMs);

// The value of a field of one report line as its text: a string without its quotes, a number
// as written; empty when the line lacks it. The report's strings hold no escaped quotes.
std::string ReportField(const std::string& line, const std::string& key);
