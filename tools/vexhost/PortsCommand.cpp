// ports: the serial devices present (/dev/ttyS* that answer, /dev/ttyUSB*, /dev/ttyACM*, the
// USB ttys the system knows, the names under /dev/serial/by-id) and every device a COM mapping
// leads to, each with the COM ports that open it and, for a USB adapter, what it is.
#include "platform/ComPortNames.h"
#include "platform/SerialDevice.h"
#include "platform/posix/SerialAdapter.h"
#include "tools/platform/Descriptor.h"
#include "tools/platform/TerminalText.h"
#include "tools/vexhost/ComPorts.h"
#include "tools/vexhost/CommandLine.h"
#include "tools/vexhost/Commands.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/JsonText.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

const char* const kUsage =
    "Usage: vexhost ports [--json]\n"
    "Lists the serial devices present: /dev/ttyS* that answer (a UART is behind them),\n"
    "/dev/ttyUSB*, /dev/ttyACM*, the names under /dev/serial/by-id, and every device a COM\n"
    "mapping leads to; each with the COM ports that open it (its mapping, or the /dev/ttyS\n"
    "fallback of a port without a mapping). For a USB adapter also its driver, vendor and\n"
    "product ids, serial number and latency timer, with a warning when the timer holds\n"
    "received bytes back for more than 1 ms (see 'vexhost udev-rule').\n\n"
    "  --json          one JSON object per device\n"
    "\nExit status: 0 done, 2 bad usage.\n";

constexpr const char* kDeviceDirectory = "/dev";
constexpr const char* kByIdDirectory = "/dev/serial/by-id";
constexpr const char* kDevicePrefixes[] = {"ttyUSB", "ttyACM"};
constexpr const char* kUartPrefix = "ttyS";

// The value of a map keyed by device path. The set keeps the COM numbers in ascending order and
// free of duplicates, which the printed list relies on.
struct SerialEntry {
    std::set<unsigned> ports;       // the COM numbers that open it
    std::vector<std::string> names; // its names under /dev/serial/by-id
    bool mappedOnly = false;        // listed only because a mapping leads to it
};

// Resolves links so that different names of one device share a map key. A path that cannot be
// resolved is its own key.
std::string Canonical(const std::string& path) {
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical.string();
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// A /dev/ttyS device without a UART behind it fails its open with EIO; a busy one answers.
bool UartAnswers(const std::string& path) {
    CSerialDevice device;
    if (device.Open(path, nullptr)) {
        device.Close();
        return true;
    }
    const int code = device.LastFailure().code;
    return code == EBUSY || code == EWOULDBLOCK;
}

// The USB ttys the system knows, also before their device node is made.
void AddSystemUsbDevices(std::map<std::string, SerialEntry>& devices) {
    std::error_code error;
    const fs::path ttys = fs::path(SysfsRoot()) / "class" / "tty";
    for (const fs::directory_entry& entry : fs::directory_iterator(ttys, error)) {
        const std::string name = entry.path().filename().string();
        if (std::any_of(std::begin(kDevicePrefixes), std::end(kDevicePrefixes),
                        [&name](const char* prefix) { return StartsWith(name, prefix); })) {
            devices[std::string(kDeviceDirectory) + "/" + name];
        }
    }
}

void AddPresentDevices(std::map<std::string, SerialEntry>& devices) {
    AddSystemUsbDevices(devices);
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(kDeviceDirectory, error)) {
        const std::string name = entry.path().filename().string();
        const bool wanted =
            std::any_of(std::begin(kDevicePrefixes), std::end(kDevicePrefixes),
                        [&name](const char* prefix) { return StartsWith(name, prefix); }) ||
            (StartsWith(name, kUartPrefix) && UartAnswers(entry.path().string()));
        if (wanted) {
            devices[entry.path().string()];
        }
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(kByIdDirectory, error)) {
        devices[Canonical(entry.path().string())].names.push_back(entry.path().string());
    }
}

// The ports that lead to each device: mappings first, then the fallbacks of unmapped numbers.
void AddPorts(std::map<std::string, SerialEntry>& devices) {
    std::set<unsigned> mapped;
    for (const ComMapping& mapping : ListComMappings()) {
        // Recorded before the dangling test: a number whose mapping leads nowhere is still mapped
        // and must not get the /dev/ttyS fallback below.
        mapped.insert(mapping.number);
        if (mapping.dangling) {
            continue;
        }
        const std::string device = Canonical(mapping.link);
        // Must be read before the operator[] below, which creates the entry and would make every
        // device look known.
        const bool known = devices.count(device) != 0;
        SerialEntry& entry = devices[device];
        // The flag stays set once set. If COM3 and COM4 both map to a device not found in /dev,
        // COM3 sets it; for COM4 the device is known by then, and the "or" keeps the flag.
        entry.mappedOnly = entry.mappedOnly || !known;
        entry.ports.insert(mapping.number);
    }
    // Goes through the entries already there, so a fallback adds a port to a listed device but
    // never a new device. It has to follow the loop above, which completes both the mapped numbers
    // and the entries.
    for (auto& [path, entry] : devices) {
        for (unsigned number = kMinComPort; number <= kMaxComPort; ++number) {
            if (mapped.count(number) == 0 && FallbackSerialDevicePath(number) == path) {
                entry.ports.insert(number);
            }
        }
    }
}

// " usb 0403:6001 ftdi_sio serial A1 latency 16 ms", or empty for a device that is not USB.
std::string AdapterText(const std::string& path) {
    SerialAdapterInfo adapter;
    if (!ReadSerialAdapter(path, adapter) || !adapter.usb) {
        return "";
    }
    std::string text = "  usb " + adapter.vendorId + ":" + adapter.productId + " " +
                       (adapter.driver.empty() ? "driver unknown" : adapter.driver);
    text +=
        adapter.serialNumber.empty() ? "  no serial number" : "  serial " + adapter.serialNumber;
    if (adapter.latencyTimerMs >= 0) {
        text += "  latency " + std::to_string(adapter.latencyTimerMs) + " ms";
        if (adapter.latencyTimerMs > kLowLatencyTimerMs) {
            text += " (slows the link: see 'vexhost udev-rule')";
        }
    }
    return TerminalText(text);
}

void AddAdapterJson(CJsonObject& object, const std::string& path) {
    SerialAdapterInfo adapter;
    if (!ReadSerialAdapter(path, adapter)) {
        return;
    }
    object.AddText("driver", adapter.driver).AddTruth("usb", adapter.usb);
    if (adapter.usb) {
        object.AddText("vendorId", adapter.vendorId)
            .AddText("productId", adapter.productId)
            .AddText("serialNumber", adapter.serialNumber);
    }
    if (adapter.latencyTimerMs >= 0) {
        object.AddNumber("latencyTimerMs", adapter.latencyTimerMs);
    }
}

// Ports 1 and 3 give "COM1, COM3".
std::string PortsText(const SerialEntry& entry) {
    if (entry.ports.empty()) {
        return "no COM port";
    }
    std::string text;
    for (unsigned number : entry.ports) {
        text += (text.empty() ? "COM" : ", COM") + std::to_string(number);
    }
    return text;
}

void PrintText(const std::map<std::string, SerialEntry>& devices) {
    if (devices.empty()) {
        WriteAll(kStandardOutput, "no serial devices\n");
    }
    for (const auto& [path, entry] : devices) {
        std::string line = TerminalText(path) + "  " + PortsText(entry);
        for (const std::string& name : entry.names) {
            line += "  " + TerminalText(name);
        }
        line += AdapterText(path);
        WriteAll(kStandardOutput, line + (entry.mappedOnly ? "  (mapped)" : "") + "\n");
    }
}

void PrintJson(const std::map<std::string, SerialEntry>& devices) {
    for (const auto& [path, entry] : devices) {
        const std::vector<int64_t> ports(entry.ports.begin(), entry.ports.end());
        CJsonObject object;
        object.AddText("device", path)
            .AddNumbers("ports", ports)
            .AddTexts("byId", entry.names)
            .AddTruth("mappedOnly", entry.mappedOnly);
        AddAdapterJson(object, path);
        WriteAll(kStandardOutput, object.Json() + "\n");
    }
}

} // namespace

// AddPresentDevices has to run before AddPorts: the mappedOnly flag means that a device was not
// found in the first step, and the fallbacks are matched only against devices already in the map.
int RunPorts(const CommandContext& context) {
    const CCommandLine line(context.args, {{"--json", false}});
    if (line.WantsHelp()) {
        WriteAll(kStandardOutput, kUsage);
        return kExitOk;
    }
    if (!line.Positionals().empty()) {
        Fail(kExitUsage, "ports takes no arguments");
    }
    std::map<std::string, SerialEntry> devices;
    AddPresentDevices(devices);
    AddPorts(devices);
    if (line.Has("--json")) {
        PrintJson(devices);
    } else {
        PrintText(devices);
    }
    return kExitOk;
}
