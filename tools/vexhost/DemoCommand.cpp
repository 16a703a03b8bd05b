// demo: the whole path against the phone simulator, step by step.
#include "tools/platform/Descriptor.h"
#include "tools/platform/ExecutablePath.h"
#include "tools/vexhost/ComPorts.h"
#include "tools/vexhost/Commands.h"
#include "tools/vexhost/Demo.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/StartedHost.h"

namespace {

// The help text below repeats this default and the range 1..255 as plain text, so a change here or
// to the port limits must be made there too.
constexpr unsigned kDefaultCom = 7;

std::string Usage() {
    return std::string(
               "Usage: vexhost demo [--com N] [--home DIR] [--phone PATH] [--module PATH]\n"
               "Runs the phone simulator on a new pseudo-terminal mapped to COM N in a store of\n"
               "its own, points the module at it, and walks the whole path with a timeline of\n"
               "the line, the port and the host: the AT exchange and frame mode, the identity,\n"
               "the device, a short and a long message with their echoes, a cable pull, the\n"
               "phone coming back, and the stop. It ends by itself in about 10 s.\n\n"
               "  --com N         the COM number to map (1..255, default 7)\n"
               "  --home DIR      use and keep this store (default: a temporary one, removed)\n"
               "  --phone PATH    the simulator (default: vexphone next to vexhost)\n") +
           kModuleOptionHelp +
           "\nExit status: 0 every step happened, 1 a step did not happen within its time-out\n"
           "(the timeline shows which; without a phone the last line says why), 2 bad\n"
           "usage, 130 at Ctrl-C, 143 at SIGTERM.\n";
}

} // namespace

int RunDemo(const CommandContext& context) {
    // Options are checked while this is built, so an unknown one is a usage error even beside
    // --help. A stray positional word is not: "demo --help x" prints the help, because that check
    // comes later.
    const CCommandLine line(context.args,
                            {{"--com", true}, {"--home", true}, {"--phone", true}, kModuleOption});
    if (line.WantsHelp()) {
        WriteAll(kStandardOutput, Usage());
        return kExitOk;
    }
    if (!line.Positionals().empty()) {
        Fail(kExitUsage, "demo takes no arguments: " + line.Positionals().front());
    }
    DemoOptions options;
    // A number such as 0 or 256 is refused here, before a store is made or a process started.
    options.com = NumberOption(line, "--com", kDefaultCom, kMinComPort, kMaxComPort);
    options.home = line.Value("--home");
    options.phone = line.Value("--phone", ExecutableDirectory() + "/vexphone");
    options.modulePath = ChosenModulePath(line, context.modulePath);
    CDemo demo(options, context.stop);
    // A step that fails leaves Run through Fail, so kExitOk is reached only when every step has
    // happened. As the error passes through, demo's destructor stops the simulator and the port
    // watcher.
    demo.Run();
    return kExitOk;
}
