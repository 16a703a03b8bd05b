// port: reads (GetConfiguration) or sets (SetConfiguration) the COM port the module serves.
#include "tools/platform/Descriptor.h"
#include "tools/vexhost/ComPorts.h"
#include "tools/vexhost/Commands.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/HResultText.h"
#include "tools/vexhost/StartedHost.h"

#include <filesystem>

namespace {

constexpr unsigned kNoPort = 0;

std::string Usage() {
    return std::string("Usage: vexhost port [N] [--module PATH]\n"
                       "Without N, prints the COM port the module is configured to serve\n"
                       "(GetConfiguration). With N (0..255, 0 = none), stores N as the user's\n"
                       "choice (SetConfiguration); the module uses it from its next start.\n\n") +
           kModuleOptionHelp +
           "\nExit status: 0 done, 1 the module failed, 2 bad usage or N out of range.\n";
}

std::string PortText(unsigned port) {
    return port == kNoPort ? "0 (none)" : std::to_string(port) + ", " + DescribePort(port);
}

bool DeviceExists(unsigned port) {
    std::error_code ignored;
    return std::filesystem::exists(DevicePathOf(port), ignored);
}

} // namespace

int RunPort(const CommandContext& context) {
    const CCommandLine line(context.args, {kModuleOption});
    if (line.WantsHelp()) {
        WriteAll(kStandardOutput, Usage());
        return kExitOk;
    }
    if (line.Positionals().size() > 1) {
        Fail(kExitUsage, "port takes at most one number");
    }
    const bool setting = !line.Positionals().empty();
    const unsigned wanted =
        setting ? ParseNumber(line.Positionals().front(), kNoPort, kMaxComPort, "port") : kNoPort;

    CLoadedModule module;
    module.Load(ChosenModulePath(line, context.modulePath));
    CHostEventLog log;
    CHostSession session(module, log);
    if (!setting) {
        WriteAll(kStandardOutput, "port: " + PortText(session.ConfiguredPort()) + "\n");
        return kExitOk;
    }
    const HRESULT hr = session.SetPort(static_cast<uint8_t>(wanted));
    if (FAILED(hr)) {
        Fail(kExitFailure, "SetConfiguration failed: " + DescribeHResult(hr));
    }
    WriteAll(kStandardOutput, "port set to " + PortText(wanted) + "\n");
    if (wanted != kNoPort && !DeviceExists(wanted)) {
        WriteAll(kStandardError, "note: COM" + std::to_string(wanted) + " has no device now\n");
    }
    return kExitOk;
}
