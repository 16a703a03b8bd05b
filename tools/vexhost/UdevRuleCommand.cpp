// udev-rule: prints a udev rule for the USB-serial adapter behind a port or a device, with the
// commands that install it as comments, so that the output can go straight into the rule file.
#include "platform/ComPortNames.h"
#include "platform/posix/SerialAdapter.h"
#include "tools/platform/Descriptor.h"
#include "tools/platform/TerminalText.h"
#include "tools/vexhost/ComPorts.h"
#include "tools/vexhost/CommandLine.h"
#include "tools/vexhost/Commands.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/HostSession.h"
#include "tools/vexhost/LoadedModule.h"
#include "tools/vexhost/PortChoice.h"
#include "tools/vexhost/StartedHost.h"
#include "tools/vexhost/UdevRule.h"

namespace {

const char* const kUsage =
    "Usage: vexhost udev-rule [--port N | DEVICE]\n"
    "Prints a udev rule for the USB-serial adapter behind COM port N, behind DEVICE, or behind\n"
    "the port the module uses: matched by its vendor id, product id and serial number, it gives\n"
    "the adapter the stable name /dev/vexphone-SERIAL, the group dialout with mode 0660 and a\n"
    "latency timer of 1 ms (where the driver has one), and tells ModemManager to leave it\n"
    "alone. The commands that install it are printed as comments at its top, so that\n"
    "  vexhost udev-rule --port 3 | sudo tee /etc/udev/rules.d/99-vexphone-SERIAL.rules\n"
    "writes the whole file. Map the port to the stable name afterwards:\n"
    "  vexhost map 3 /dev/vexphone-SERIAL\n"
    "\n  --port N        the adapter behind COM port N (1..255)\n"
    "\nExit status: 0 done, 1 no rule can be made for the adapter, 2 bad usage, 3 no such port\n"
    "or no adapter known to the system behind it.\n";

std::string DeviceOfPort(const CCommandLine& line, const CommandContext& context) {
    unsigned port = 0;
    if (line.Has("--port")) {
        port = ParseNumber(line.Value("--port"), kMinComPort, kMaxComPort, "port");
    } else {
        CLoadedModule module;
        module.Load(ChosenModulePath(line, context.modulePath));
        CHostEventLog log;
        CHostSession session(module, log);
        port = ReadPortChoice(session).port;
        if (!IsUsablePort(port)) {
            Fail(kExitPort, "no COM port is configured; give --port N or DEVICE");
        }
    }
    return ComDevicePath(("COM" + std::to_string(port)).c_str());
}

std::string CommandText(const CCommandLine& line) {
    if (!line.Positionals().empty()) {
        return "vexhost udev-rule " + line.Positionals().front();
    }
    return line.Has("--port") ? "vexhost udev-rule --port " + line.Value("--port")
                              : "vexhost udev-rule";
}

} // namespace

int RunUdevRule(const CommandContext& context) {
    const CCommandLine line(context.args, {kModuleOption, {"--port", true}});
    if (line.WantsHelp()) {
        WriteAll(kStandardOutput, kUsage);
        return kExitOk;
    }
    if (line.Positionals().size() > 1 || (line.Has("--port") && !line.Positionals().empty())) {
        Fail(kExitUsage, "udev-rule takes --port N or one DEVICE");
    }
    const std::string device =
        line.Positionals().empty() ? DeviceOfPort(line, context) : line.Positionals().front();
    if (IsNetworkPortTarget(ComLinkTarget(device))) {
        Fail(kExitPort, "the port is a network serial port; a udev rule is for a local adapter");
    }
    SerialAdapterInfo adapter;
    if (!ReadSerialAdapter(device, adapter)) {
        Fail(kExitPort, "the system knows no serial device " + TerminalText(adapter.ttyName) +
                            " (looked in " + SysfsRoot() + "/class/tty)");
    }
    std::string reason;
    const std::string rule = UdevRuleFor(adapter, reason);
    if (rule.empty()) {
        Fail(kExitFailure, "no rule can be made: " + TerminalText(reason));
    }
    const std::string file = UdevRuleFileName(adapter);
    WriteAll(kStandardOutput, UdevInstallComments(CommandText(line), file) + rule);
    return kExitOk;
}
