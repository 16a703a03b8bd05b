// register, unregister: the module's registration with the framework.
#include "platform/StorePath.h"
#include "toolkit/VexTools.h"
#include "tools/platform/Descriptor.h"
#include "tools/platform/TerminalText.h"
#include "tools/vexhost/Commands.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/HResultText.h"
#include "tools/vexhost/LoadedModule.h"
#include "tools/vexhost/StartedHost.h"
#include "tools/vexhost/Terminal.h"
#include "vexrsmm/VexGuids.h"

namespace {

struct Registration {
    const char* name;
    const char* call;
    const char* what; // what the call does, for the help text
    HRESULT (CLoadedModule::*run)() const;
    const char* done;
    // Selects which earlier state is worth telling: nothing to remove, or a registration replaced.
    bool removes;
};

const Registration kRegister = {
    "register",
    "DllRegisterServer",
    "records the module in the framework's store,\nso that the framework finds and loads it",
    &CLoadedModule::RegisterServer,
    "registered",
    false};
const Registration kUnregister = {
    "unregister",
    "DllUnregisterServer",
    "removes the module's record from the\nframework's store; it says so when there was none",
    &CLoadedModule::UnregisterServer,
    "unregistered",
    true};

std::string Usage(const Registration& registration) {
    return std::string("Usage: vexhost ") + registration.name +
           " [--module PATH]\nCalls the module's " + registration.call + ", which " +
           registration.what + ".\n\n" + kModuleOptionHelp +
           "\nExit status: 0 done, 1 the call failed, 2 bad usage.\n";
}

int Run(const CommandContext& context, const Registration& registration) {
    const CCommandLine line(context.args, {kModuleOption});
    if (line.WantsHelp()) {
        WriteAll(kStandardOutput, Usage(registration));
        return kExitOk;
    }
    if (!line.Positionals().empty()) {
        Fail(kExitUsage, std::string(registration.name) + " takes no arguments");
    }
    CLoadedModule module;
    module.Load(ChosenModulePath(line, context.modulePath));
    // The framework's store tells what the call finds: the module's call succeeds either way.
    const bool wasRegistered = VexFindRegistration(kModuleIdentity) == S_OK;
    const HRESULT hr = (module.*registration.run)();
    if (FAILED(hr)) {
        Fail(kExitFailure, std::string(registration.call) + " failed: " + DescribeHResult(hr));
    }
    if (registration.removes && !wasRegistered) {
        WriteAll(kStandardOutput, "nothing to unregister: the module was not registered (store " +
                                      TerminalText(VexHomeDirectory()) + ")\n");
        return kExitOk;
    }
    WriteAll(kStandardOutput, std::string(registration.done) + " " + TerminalText(module.Path()) +
                                  " (store " + TerminalText(VexHomeDirectory()) + ")\n");
    if (!registration.removes && wasRegistered) {
        Note("it was registered already; the registration is replaced");
    }
    return kExitOk;
}

} // namespace

int RunRegister(const CommandContext& context) {
    return Run(context, kRegister);
}

int RunUnregister(const CommandContext& context) {
    return Run(context, kUnregister);
}
