// list: waits until the phone is there and prints the device list and the media information.
#include "tools/platform/Descriptor.h"
#include "tools/vexhost/ComPorts.h"
#include "tools/vexhost/Commands.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/StartedHost.h"

namespace {

constexpr uint32_t kDefaultWaitMs = 15000;
constexpr uint32_t kMaxWaitMs = 24 * 60 * 60 * 1000;

std::string Usage() {
    return std::string("Usage: vexhost list [--port N] [--wait MS] [--module PATH]\n"
                       "Starts the module, waits until a phone is found on the port (or the\n"
                       "time-out), and prints the media information and the device list.\n\n") +
           kPortOptionHelp + "  --wait MS       how long to wait for a phone (default 15000)\n" +
           kModuleOptionHelp +
           "\nExit status: 0 with a device listed, 1 no phone within the time-out,\n"
           "2 bad usage, 3 no such port, port busy or no port configured.\n";
}

void PrintMediaInfo(const HostMediaInfo& info) {
    WriteAll(kStandardOutput, "media: \"" + info.name + "\" module " + FormatGuid(info.module) +
                                  " values " + std::to_string(info.value1) + ", " +
                                  std::to_string(info.value2) +
                                  (info.started ? ", started\n" : ", not started\n"));
}

void PrintDevices(const std::vector<HostDevice>& devices) {
    WriteAll(kStandardOutput, "devices: " + std::to_string(devices.size()) + "\n");
    for (const HostDevice& device : devices) {
        WriteAll(kStandardOutput, "  id " + std::to_string(device.id) + "  name \"" + device.name +
                                      "\"  status " + std::to_string(device.status) + "  in use " +
                                      std::to_string(device.inUse) + "\n");
    }
}

} // namespace

int RunList(const CommandContext& context) {
    const CCommandLine line(context.args, {kPortOption, {"--wait", true}, kModuleOption});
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
    PrintMediaInfo(host.Session().MediaInfo());
    WriteAll(kStandardOutput, "port: " + DescribePort(host.Port()) + "\n");
    if (context.stop.IsRequested()) {
        return kExitInterrupted;
    }
    if (!found) {
        Fail(kExitFailure, "no phone on COM" + std::to_string(host.Port()) + " within " +
                               std::to_string(waitMs) + " ms");
    }
    PrintDevices(host.Session().Devices());
    return kExitOk;
}
