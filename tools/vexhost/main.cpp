// vexhost: a host of the serial-cable media module for a person with a phone on a cable, and
// the project's demo.
#include "tools/platform/Descriptor.h"
#include "tools/platform/Environment.h"
#include "tools/platform/SharedLibrary.h"
#include "tools/platform/TerminalText.h"
#include "tools/vexhost/Commands.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/StopDeadline.h"
#include "tools/vexhost/StorePlaces.h"
#include "tools/vexhost/Terminal.h"

#include <algorithm>
#include <exception>

namespace {

const char* const kExitCodeHelp = "Exit status (every command):\n"
                                  "  0    done\n"
                                  "  1    run-time failure: no phone on a working port within\n"
                                  "       the time-out (CTS off, no answer to the AT commands,\n"
                                  "       no frame mode, no identity), a module call failed, a\n"
                                  "       demo step did not happen\n"
                                  "  2    bad usage or input: unknown option, bad hex, a number\n"
                                  "       out of range (COM ports are 1..255)\n"
                                  "  3    port problem: no such port (mapping missing or\n"
                                  "       dangling, no /dev/ttyS device), port busy, a network\n"
                                  "       port refused, unreachable or silent, a bad address,\n"
                                  "       no port configured\n"
                                  "Without a phone, list, send, watch and demo end with a\n"
                                  "line that says why and what to do next.\n";

// Builds the command list from AllCommands(), so a new table entry appears in the help without a
// change here.
std::string Overview() {
    std::string text =
        "Usage: vexhost [--module PATH] [-q|-v] COMMAND [OPTIONS]\n"
        "       vexhost --version\n"
        "Loads the serial-cable media module (" VEXHOST_MODULE_FILE " of this build or\n"
        "install, or --module PATH) and drives it as the framework does.\n\n"
        "  -q, --quiet     only results and errors: no progress, notes or warnings\n"
        "  -v, --verbose   also every entry of the toolkit's log on standard error\n\n"
        "Commands:\n";
    for (const Command& command : AllCommands()) {
        std::string name = command.name;
        // Pads the name to a 12-character column and would cut a longer one. The longest now,
        // "unregister", has 10 characters and leaves two spaces.
        name.resize(12, ' ');
        text += "  " + name + command.summary + "\n";
    }
    return text + "\n'vexhost COMMAND --help' describes a command. " + StorePlace() + "\n\n" +
           kExitCodeHelp + StopStatusHelp();
}

// Matches the whole name, case included, and returns null when there is none. The pointer stays
// good because the table is a static that is not changed after it is built.
const Command* FindCommand(const std::string& name) {
    for (const Command& command : AllCommands()) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

int Complain(ExitCode code, const std::string& message) {
    WriteAll(kStandardError, "vexhost: " + TerminalLines(message) + "\n");
    return code;
}

// Takes -q/--quiet and -v/--verbose out of the words, wherever they are.
Verbosity TakeVerbosity(std::vector<std::string>& words) {
    // The last flag wins: "-q watch -v" gives Verbose. Commands do not see these words, even when
    // they stand after the command name.
    Verbosity verbosity = Verbosity::Normal;
    const auto isFlag = [&verbosity](const std::string& word) {
        if (word == "-q" || word == "--quiet") {
            verbosity = Verbosity::Quiet;
            return true;
        }
        if (word == "-v" || word == "--verbose") {
            verbosity = Verbosity::Verbose;
            return true;
        }
        return false;
    };
    // The predicate also records the verbosity. It captures by reference, so the result arrives
    // even if the algorithm works on a copy of it.
    words.erase(std::remove_if(words.begin(), words.end(), isFlag), words.end());
    return verbosity;
}

// Turns exceptions into exit codes: a CommandError brings its own code, another standard exception
// becomes kExitFailure. Both are reported on standard error by Complain.
int RunCommand(const Command& command, const CommandContext& context) {
    // Named, so that it lives until the function returns, through the handlers below as well.
    const CStoreProblemEcho echo;
    try {
        return command.run(context);
    } catch (const CommandError& error) {
        return Complain(error.Code(), error.what());
    } catch (const std::exception& error) {
        return Complain(kExitFailure, std::string("unexpected failure: ") + error.what());
    }
}

} // namespace

const std::vector<Command>& AllCommands() {
    static const std::vector<Command> commands = {
        {"watch", "print device arrivals, removals and messages until Ctrl-C", RunWatch},
        {"list", "wait for the phone and print the device list and media information", RunList},
        {"send", "send one link message given in hex and print the answers", RunSend},
        {"port", "print the COM port the module uses and why, or set it ('port N')", RunPort},
        {"ports", "list the serial devices present and the COM ports that lead to them", RunPorts},
        {"map", "map COM port N to a device path ('map N PATH')", RunMap},
        {"unmap", "remove the mapping of COM port N", RunUnmap},
        {"maps", "list the COM port mappings", RunMaps},
        {"register", "register the module with the framework", RunRegister},
        {"unregister", "remove the module's registration", RunUnregister},
        {"stats", "print the link counters of COM port N, or of every port", RunStats},
        {"trace", "decode a wire trace file of the module", RunTrace},
        {"demo", "run the whole path against the phone simulator, step by step", RunDemo},
        {"doctor", "walk from the port setting to the phone step by step, and say what fails",
         RunDoctor},
        {"udev-rule", "print a udev rule for the USB-serial adapter behind a port", RunUdevRule},
    };
    return commands;
}

int main(int argc, char** argv) {
    RestrictLibrarySearch();
    std::vector<std::string> words = ProgramArguments(argc, argv);
    SetVerbosity(TakeVerbosity(words));
    std::string modulePath;
    size_t at = 0;
    while (at < words.size() && words[at].rfind("--module", 0) == 0) {
        if (words[at].rfind("--module=", 0) == 0) {
            modulePath = words[at++].substr(std::char_traits<char>::length("--module="));
        } else if (words[at] == "--module" && at + 1 < words.size()) {
            modulePath = words[at + 1];
            at += 2;
        } else {
            return Complain(kExitUsage, words[at] == "--module" ? "--module needs a value"
                                                                : "unknown option " + words[at]);
        }
    }
    if (at < words.size() && words[at] == "--version") {
        WriteAll(kStandardOutput, std::string("vexhost ") + VEX_VERSION + "\n");
        return kExitOk;
    }
    if (at >= words.size() || words[at] == "-h" || words[at] == "--help" || words[at] == "help") {
        WriteAll(at >= words.size() ? kStandardError : kStandardOutput, Overview());
        return at >= words.size() ? kExitUsage : kExitOk;
    }
    const Command* command = FindCommand(words[at]);
    if (command == nullptr) {
        return Complain(kExitUsage, "unknown command '" + words[at] + "'; try 'vexhost --help'");
    }
    CStopRequest stop;
    if (!stop.TakeStopSignals()) {
        return Complain(kExitFailure, "cannot take the stop signals");
    }
    const CommandContext context{std::vector<std::string>(words.begin() + at + 1, words.end()),
                                 modulePath, stop};
    int code = kExitOk;
    {
        const CStopDeadline deadline(stop);
        code = RunCommand(*command, context);
    }
    return stop.IsRequested() ? stop.ExitCode() : code;
}
