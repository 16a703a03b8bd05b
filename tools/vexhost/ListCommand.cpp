// list: waits until the phone is there and prints the device list, the media information and
// the port the module uses with where that choice comes from.
#include "tools/platform/Descriptor.h"
#include "tools/platform/TerminalText.h"
#include "tools/vexhost/ComPorts.h"
#include "tools/vexhost/Commands.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/JsonText.h"
#include "tools/vexhost/StartedHost.h"

namespace {

// The usage text spells this number out, so the two have to change together.
constexpr uint32_t kDefaultWaitMs = 15000;
// One day, 86,400,000 ms, which fits both the int arithmetic here and uint32_t.
constexpr uint32_t kMaxWaitMs = 24 * 60 * 60 * 1000;

std::string Usage() {
    return std::string("Usage: vexhost list [--port N] [--wait MS] [--json] [--module PATH]\n"
                       "Starts the module, waits until a phone is found on the port (or the\n"
                       "time-out), and prints the media information, the port with where the\n"
                       "choice comes from, and the device list.\n\n") +
           kPortOptionHelp + "  --wait MS       how long to wait for a phone (default 15000)\n" +
           "  --json          print the result as one JSON object\n" + kModuleOptionHelp +
           kNoPhoneHelp +
           "\nExit status: 0 with a device listed, 1 no phone on a working port within the\n"
           "time-out, 2 bad usage, 3 a port problem, 130 at Ctrl-C, 143 at SIGTERM.\n";
}

void PrintMediaInfo(const HostMediaInfo& info) {
    WriteAll(kStandardOutput, "media: \"" + TerminalText(info.name) + "\" module " +
                                  FormatGuid(info.module) + " values " +
                                  std::to_string(info.value1) + ", " + std::to_string(info.value2) +
                                  (info.started ? ", started\n" : ", not started\n"));
}

void PrintDevices(const std::vector<HostDevice>& devices) {
    WriteAll(kStandardOutput, "devices: " + std::to_string(devices.size()) + "\n");
    for (const HostDevice& device : devices) {
        WriteAll(kStandardOutput, "  id " + std::to_string(device.id) + "  name \"" +
                                      TerminalText(device.name) + "\"  status " +
                                      std::to_string(device.status) + "  in use " +
                                      std::to_string(device.inUse) + "\n");
    }
}

CJsonObject MediaJson(const HostMediaInfo& info) {
    CJsonObject json;
    json.AddText("name", info.name)
        .AddText("module", FormatGuid(info.module))
        .AddNumber("value1", info.value1)
        .AddNumber("value2", info.value2)
        .AddTruth("started", info.started);
    return json;
}

// Keeps the order of the session's list. An empty list is fine and ends up as [] in the output.
std::vector<CJsonObject> DevicesJson(const std::vector<HostDevice>& devices) {
    std::vector<CJsonObject> list;
    for (const HostDevice& device : devices) {
        CJsonObject json;
        json.AddNumber("id", device.id)
            .AddText("name", device.name)
            .AddNumber("status", device.status)
            .AddNumber("inUse", device.inUse);
        list.push_back(json);
    }
    return list;
}

// The media and the port are printed even when no phone came, so the user can see which port was
// waited on and what chose it. The devices part is then left out altogether, unlike in the JSON
// output.
void PrintText(CStartedHost& host, bool found) {
    PrintMediaInfo(host.Session().MediaInfo());
    WriteAll(kStandardOutput, "port: " + DescribePort(host.Port()) + ", from " +
                                  DescribeSource(host.Choice()) + "\n");
    if (found) {
        PrintDevices(host.Session().Devices());
    }
}

// Writes the same three keys whether or not a phone was found, so a script can read devices
// without testing for it first; with no phone it is an empty array. The whole object is built
// before the single write, which ends it with a newline.
void PrintJson(CStartedHost& host, bool found) {
    CJsonObject json;
    json.AddObject("media", MediaJson(host.Session().MediaInfo()))
        .AddObject("port", PortChoiceJson(host.Choice()))
        .AddArray("devices",
                  found ? DevicesJson(host.Session().Devices()) : std::vector<CJsonObject>());
    WriteAll(kStandardOutput, json.Json() + "\n");
}

} // namespace

int RunList(const CommandContext& context) {
    const CCommandLine line(context.args,
                            {kPortOption, {"--wait", true}, {"--json", false}, kModuleOption});
    if (line.WantsHelp()) {
        WriteAll(kStandardOutput, Usage());
        return kExitOk;
    }
    if (!line.Positionals().empty()) {
        Fail(kExitUsage, "list takes no arguments: " + line.Positionals().front());
    }
    const uint32_t waitMs = NumberOption(line, "--wait", kDefaultWaitMs, 0, kMaxWaitMs);
    CStartedHost host(line, context.modulePath);
    const bool found =
        host.Session().WaitForDevice(host.StartOfRun(), waitMs, context.stop).has_value();
    if (context.stop.IsRequested()) {
        Fail(kExitInterrupted, "interrupted");
    }
    if (line.Has("--json")) {
        PrintJson(host, found);
    } else {
        PrintText(host, found);
    }
    if (!found) {
        host.FailWithoutPhone(waitMs, context.stop);
    }
    return kExitOk;
}
