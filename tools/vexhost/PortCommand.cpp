// port: prints the COM port the module will use and where that choice comes from, or stores
// the user's choice (SetConfiguration) and reads it back.
#include "tools/platform/Descriptor.h"
#include "tools/vexhost/ComPorts.h"
#include "tools/vexhost/Commands.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/PortChoice.h"
#include "tools/vexhost/StartedHost.h"
#include "tools/vexhost/Terminal.h"

namespace {

// Also the lowest N that RunPort accepts, so "port 0" stores "none" as the user's choice.
constexpr unsigned kNoPort = 0;

std::string Usage() {
    return std::string(
               "Usage: vexhost port [N] [--json] [--module PATH]\n"
               "Without N, prints the COM port the module will use and where the choice comes\n"
               "from: the registry value Port in $VEX_HOME/registry.reg when it is not 0, else\n"
               "the user's choice. With N (0..255, 0 = none), stores N as the user's choice\n"
               "(SetConfiguration), reads it back, and fails when the store did not keep it;\n"
               "the module uses it from its next start unless the registry value decides.\n\n"
               "  --json          print the result as one JSON object\n") +
           kModuleOptionHelp +
           "\nExit status: 0 done, 1 the module failed or the store did not keep N, 2 bad\n"
           "usage or N out of range.\n";
}

// Zero never reaches DescribePort; other numbers get its description after a comma.
std::string PortText(unsigned port) {
    return port == kNoPort ? "0 (none)" : std::to_string(port) + ", " + DescribePort(port);
}

// A registry number outside 1..255 is printed bare, without a device description: 300 gives "300,
// from the registry value ...".
std::string ChoiceText(const PortChoice& choice) {
    if (choice.source == PortSource::None) {
        return PortText(kNoPort);
    }
    const std::string port =
        IsUsablePort(choice.port) ? PortText(choice.port) : std::to_string(choice.port);
    return port + ", from " + DescribeSource(choice);
}

// An unusable registry number takes precedence over the note about an unused choice. With registry
// 5 and user's choice 3 the note appears; with 5 and 5, or with no user's choice, it does not.
void WarnAbout(const PortChoice& choice) {
    const std::string problem = RegistryRangeProblem(choice);
    if (!problem.empty()) {
        Warn(problem);
    } else if (choice.source == PortSource::Registry && choice.userPort != kNoPort &&
               choice.userPort != choice.port) {
        Note("the user's choice " + std::to_string(choice.userPort) +
             " is not used while the registry value decides");
    }
    // The range test comes first, so HasDevice is not asked about 0 or a number such as 300.
    if (IsUsablePort(choice.port) && !HasDevice(choice.port)) {
        Note("COM" + std::to_string(choice.port) + " has no device now");
    }
}

// The prefix is left out with --json, so that the output line is one JSON object and nothing else.
void Print(const PortChoice& choice, bool json, const std::string& prefix) {
    WriteAll(kStandardOutput,
             json ? PortChoiceJson(choice).Json() + "\n" : prefix + ChoiceText(choice) + "\n");
    WarnAbout(choice);
}

} // namespace

int RunPort(const CommandContext& context) {
    const CCommandLine line(context.args, {kModuleOption, {"--json", false}});
    if (line.WantsHelp()) {
        WriteAll(kStandardOutput, Usage());
        return kExitOk;
    }
    if (line.Positionals().size() > 1) {
        Fail(kExitUsage, "port takes at most one number");
    }
    // Kept apart from the number, because 0 is both a valid N and the filler when N is absent.
    const bool setting = !line.Positionals().empty();
    const unsigned wanted =
        setting ? ParseNumber(line.Positionals().front(), kNoPort, kMaxComPort, "port") : kNoPort;
    const bool json = line.Has("--json");

    CLoadedModule module;
    module.Load(ChosenModulePath(line, context.modulePath));
    CHostEventLog log;
    CHostSession session(module, log);
    if (!setting) {
        Print(ReadPortChoice(session), json, "port: ");
        return kExitOk;
    }
    // The cast loses nothing: ParseNumber has already held the number to kNoPort..kMaxComPort.
    StoreUserPort(module, session, static_cast<uint8_t>(wanted));
    // The choice is read again instead of echoing N, since the two can differ: with 5 in the
    // registry, "port 3" reports 3 as set and 5 as in use.
    Print(ReadPortChoice(session), json, "port set to " + PortText(wanted) + "; in use: ");
    return kExitOk;
}
