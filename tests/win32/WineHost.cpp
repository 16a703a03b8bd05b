#include "tests/win32/WineHost.h"

#include "tests/win32/WinSystem.h"
#include "vexrsmm/OleRuntime.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

constexpr const char* kModuleFile = "VexRSMM.dll";
constexpr uint32_t kNoPort = 0xFFFFFFFF;
constexpr auto kPollPeriod = std::chrono::milliseconds(50);

// A path of the Linux side as wine's drive Z: shows it.
std::string WindowsPathOf(const std::string& unixPath) {
    // "/tmp/cts" becomes "Z:\tmp\cts"; the Unix path has to be absolute for the result to be
    // absolute too.
    std::string path = "Z:" + unixPath;
    for (char& c : path) {
        c = c == '/' ? '\\' : c;
    }
    return path;
}

// Copies the id and the name out of the record, so the log entry does not depend on the record
// after the callback returns. A null record leaves id 0 and an empty name.
Notification DeviceNotification(Call call, const MM_DEVICE_INFO* info) {
    Notification notification;
    notification.call = call;
    if (info != nullptr) {
        notification.deviceId = info->Id;
        notification.deviceName = TextOf(info->Name);
    }
    return notification;
}

} // namespace

std::string TextOf(BSTR text) {
    std::string narrow;
    // The null test sits in the loop condition, so a null text gives an empty string. Reading ends
    // at the first zero unit, whatever length the BSTR carries, and each unit from 0x80 up turns
    // into one '?'.
    for (uint32_t i = 0; text != nullptr && text[i] != 0; ++i) {
        narrow += static_cast<char>(text[i] < 0x80 ? text[i] : '?');
    }
    return narrow;
}

// VexRSMM.dll beside the test program, where LoadLibrary looks first.
std::string CModuleLibrary::DefaultPath() {
    return kModuleFile;
}

void CNotificationLog::Add(Notification notification) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_notifications.push_back(std::move(notification));
    m_changed.notify_all();
}

size_t CNotificationLog::Count(Call call) const {
    // Takes no lock itself: Of locks m_lock, and locking the non-recursive mutex twice on one
    // thread would deadlock.
    return Of(call).size();
}

std::vector<Notification> CNotificationLog::Of(Call call) const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<Notification> found;
    for (const Notification& notification : m_notifications) {
        if (notification.call == call) {
            found.push_back(notification);
        }
    }
    return found;
}

bool CNotificationLog::WaitFor(Call call, size_t count, uint32_t timeoutMs) {
    // The count covers the whole log and not just what arrives during the wait: to wait for a
    // second DeviceAdded after a first, pass 2.
    return WaitUntil(
        [&](const std::vector<Notification>& all) {
            size_t seen = 0;
            for (const Notification& notification : all) {
                seen += notification.call == call ? 1 : 0;
            }
            return seen >= count;
        },
        timeoutMs);
}

bool CNotificationLog::WaitUntil(const std::function<bool(const std::vector<Notification>&)>& done,
                                 uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate is tested before sleeping, so notifications that came earlier satisfy it at
    // once. It runs with m_lock held: done must look only at the vector it is given, as calling
    // Count or Of from it would deadlock.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return done(m_notifications); });
}

HRESULT CMediaNotify::NotifyMediaEvent(GUID /*module*/, uint32_t /*value*/) {
    // A default Notification has the kind Call::Other, which NotifyDeviceChanged uses as well.
    Log().Add(Notification{});
    return S_OK;
}

HRESULT CMediaNotify::NotifyDeviceAdded(uint32_t value, MM_DEVICE_INFO* info) {
    Notification notification = DeviceNotification(Call::DeviceAdded, info);
    notification.value = value;
    Log().Add(std::move(notification));
    return S_OK;
}

HRESULT CMediaNotify::NotifyDeviceRemoved(MM_DEVICE_INFO* info) {
    Log().Add(DeviceNotification(Call::DeviceRemoved, info));
    return S_OK;
}

HRESULT CMediaNotify::NotifyDeviceChanged(MM_DEVICE_INFO* info) {
    Log().Add(DeviceNotification(Call::Other, info));
    return S_OK;
}

HRESULT CDataNotify::NotifyData(uint32_t length, uint8_t* data) {
    Notification notification;
    notification.call = Call::Data;
    // The bytes are copied, so the entry stays valid whatever the caller does with its buffer
    // afterwards.
    notification.data.assign(data, data + length);
    Log().Add(std::move(notification));
    return S_OK;
}

HRESULT CDataNotify::NotifyClosed() {
    Notification notification;
    notification.call = Call::Closed;
    Log().Add(std::move(notification));
    return S_OK;
}

CMedia::CMedia(CModuleLibrary& module) {
    // When the export is missing or fails, the constructor leaves the interface pointers null and
    // IsLoaded returns false. Callers must check that before using the object.
    if (module.VexLoadModule == nullptr || module.VexLoadModule(0, &m_unknown) != S_OK) {
        return;
    }
    m_unknown->QueryInterface(IID_IMediaMM, reinterpret_cast<void**>(&m_media));
    m_unknown->QueryInterface(IID_IConfigurationMM, reinterpret_cast<void**>(&m_configuration));
}

CMedia::~CMedia() {
    // Releases the two queried interfaces before the reference that VexLoadModule gave. These
    // calls run code of the DLL, so the object must be destroyed before the module is unloaded.
    for (IUnknown* held :
         {static_cast<IUnknown*>(m_configuration), static_cast<IUnknown*>(m_media), m_unknown}) {
        if (held != nullptr) {
            held->Release();
        }
    }
}

HRESULT CMedia::SetPort(uint32_t port) {
    MM_CONFIG_ENTRY entry{};
    entry.Type = kConfigEntryPort;
    entry.Port = static_cast<uint8_t>(port);
    MM_CONFIGURATION config{};
    config.Count = 1;
    config.Entries = &entry;
    return m_configuration->SetConfiguration(config);
}

uint32_t CMedia::GetPort() {
    MM_CONFIGURATION config{};
    uint32_t port = kNoPort;
    if (m_configuration->GetConfiguration(&config) == S_OK && config.Count == 1 &&
        config.Entries != nullptr) {
        port = config.Entries[0].Port;
    }
    // The caller owns the entries array, so it is freed on each path, after the port was copied
    // out. CoTaskMemFree accepts null.
    CoTaskMemFree(config.Entries);
    return port;
}

uint32_t WineSetting::PhonePort() {
    // The variable must start with a decimal number, since std::stoul throws otherwise.
    return static_cast<uint32_t>(std::stoul(EnvironmentValue("VEX_WINE_COM")));
}

namespace {

// Writes the one-byte state of a control file of the preload library.
bool WriteControl(const char* variable, bool on) {
    std::ofstream control(WindowsPathOf(EnvironmentValue(variable)), std::ios::trunc);
    control << (on ? '1' : '0');
    return static_cast<bool>(control);
}

} // namespace

bool WineSetting::SetCts(bool on) {
    return WriteControl("VEX_CTS_CONTROL", on);
}

bool WineSetting::SetPortBusy(bool busy) {
    return WriteControl("VEX_PORT_BUSY", busy);
}

std::string WineSetting::LogPath() {
    return EnvironmentValue("APPDATA") + "\\Vex\\log\\vex.log";
}

std::string WineSetting::CounterPath() {
    // Port 3 gives "port-com3.counters". The prefix matters: Windows takes a file name that starts
    // with "com3." for the device.
    return EnvironmentValue("APPDATA") + "\\Vex\\link\\port-com" + std::to_string(PhonePort()) +
           ".counters";
}

bool WineSetting::PhoneCommand(const std::string& command) {
    std::ofstream input(WindowsPathOf(EnvironmentValue("VEX_PHONE_INPUT")), std::ios::app);
    // The flush comes before the stream state is read, so a failed write shows in the result.
    input << command << '\n' << std::flush;
    return static_cast<bool>(input);
}

std::string WineSetting::PhoneReportPath() {
    return WindowsPathOf(EnvironmentValue("VEX_PHONE_REPORT"));
}

std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> LogLines() {
    return FileLines(WineSetting::LogPath());
}

bool LogContains(const std::string& text) {
    const std::vector<std::string> lines = LogLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

bool WaitForCondition(const std::function<bool()>& done, uint32_t timeoutMs) {
    // The steady clock keeps the time-out independent of changes to the system time. The condition
    // is tested before the clock, so even a time-out of 0 tests it once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(kPollPeriod);
    }
    return true;
}

std::string ReportField(const std::string& line, const std::string& key) {
    // Quotes and colon are part of the search, so the key "baud" does not match inside a longer
    // name. In {"event":"at","baud":19200} it finds "baud": and the value runs from the 1 up to
    // the closing brace, giving 19200.
    const std::string name = "\"" + key + "\":";
    const size_t at = line.find(name);
    if (at == std::string::npos) {
        return std::string();
    }
    size_t begin = at + name.size();
    if (begin < line.size() && line[begin] == '"') {
        ++begin;
        // For "event" in that line, begin moves past the opening quote and the text up to the next
        // quote is at. Commas and braces inside a quoted value are therefore kept.
        return line.substr(begin, line.find('"', begin) - begin);
    }
    return line.substr(begin, line.find_first_of(",}", begin) - begin);
}
