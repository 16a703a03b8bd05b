// map, unmap, maps: the store's links that give COM port numbers their devices.
#include "platform/ComPortNames.h"
#include "platform/SerialDevice.h"
#include "tools/platform/Descriptor.h"
#include "tools/platform/TerminalText.h"
#include "tools/vexhost/ComPorts.h"
#include "tools/vexhost/CommandLine.h"
#include "tools/vexhost/Commands.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/Terminal.h"

#include <optional>

namespace {

const char* const kMapUsage =
    "Usage: vexhost map N PATH\n"
    "       vexhost map N rfc2217://HOST:PORT\n"
    "Makes COM port N (1..255) lead to the device PATH, or to the network serial port at\n"
    "HOST:PORT: the link $VEX_HOME/dosdevices/comN.\n"
    "A mapping replaces the /dev/ttyS{N-1} fallback, also while PATH does not exist.\n"
    "Warns when PATH is not a character device or not a tty. Refuses an address without\n"
    "a host or with a port outside 1..65535, and any other scheme:// than rfc2217.\n"
    "\nExit status: 0 done, 2 bad usage, N out of range, a bad address or an unknown\n"
    "scheme, 3 the link cannot be made.\n";
const char* const kUnmapUsage =
    "Usage: vexhost unmap N\n"
    "Removes the mapping of COM port N; the port then falls back to /dev/ttyS{N-1}.\n"
    "\nExit status: 0 done, 2 bad usage or N out of range, 3 no such mapping.\n";
const char* const kMapsUsage =
    "Usage: vexhost maps\n"
    "Lists the COM port mappings of the store, marking those whose device is missing;\n"
    "an entry comN that is no link is not listed, but warned about.\n"
    "\nExit status: 0 done, 2 bad usage.\n";

// The parsed words, or nothing when help was asked for (and printed).
std::optional<std::vector<std::string>> Words(const CommandContext& context, const char* usage,
                                              size_t count) {
    const CCommandLine line(context.args, {});
    if (line.WantsHelp()) {
        WriteAll(kStandardOutput, usage);
        return std::nullopt;
    }
    // The count must match exactly: map takes 2 words, unmap 1 and maps 0. The usage text goes out
    // with the error.
    if (line.Positionals().size() != count) {
        Fail(kExitUsage, std::string("wrong number of arguments\n") + usage);
    }
    // For a count of 0 this is an empty vector inside a filled optional, which callers can still
    // tell from the nullopt of a help request.
    return line.Positionals();
}

unsigned ComNumber(const std::string& text) {
    return ParseNumber(text, kMinComPort, kMaxComPort, "COM number");
}

std::string MappingNote(const ComMapping& mapping) {
    // Network targets are tested first: they are no paths in the file system, so a dangling mark
    // would tell the user nothing about them.
    if (IsNetworkPortTarget(mapping.target)) {
        return "  (network serial port)";
    }
    return mapping.dangling ? "  (dangling)" : "";
}

} // namespace

// Makes the mapping first and looks at the target afterwards. What it finds is only noted or
// warned about, so a device that is not plugged in yet can be mapped ahead of time and the exit
// status stays 0.
int RunMap(const CommandContext& context) {
    const auto words = Words(context, kMapUsage, 2);
    if (!words) {
        return kExitOk;
    }
    const unsigned number = ComNumber((*words)[0]);
    MapComPort(number, (*words)[1]);
    WriteAll(kStandardOutput, "mapped " + DescribePort(number) + "\n");
    // The checks below are about device files and do not apply to a network port.
    if (IsNetworkPortTarget((*words)[1])) {
        return kExitOk;
    }
    // The dangling flag comes from the store's listing, so the mapping just made is looked up
    // there by its number, and the note names the target as the store holds it.
    const std::vector<ComMapping> mappings = ListComMappings();
    for (const ComMapping& mapping : mappings) {
        if (mapping.number == number && mapping.dangling) {
            Note(mapping.target + " does not exist (yet)");
        }
    }
    // An empty string means that there is nothing to warn about.
    const std::string problem = SerialTargetProblem((*words)[1]);
    if (!problem.empty()) {
        Warn((*words)[1] + " " + problem + ": the module cannot use it as COM" +
             std::to_string(number));
    }
    return kExitOk;
}

int RunUnmap(const CommandContext& context) {
    const auto words = Words(context, kUnmapUsage, 1);
    if (!words) {
        return kExitOk;
    }
    const unsigned number = ComNumber((*words)[0]);
    UnmapComPort(number);
    // Tells the user what the number leads to from now on: by the fallback rule COM5 becomes
    // /dev/ttyS4 again.
    WriteAll(kStandardOutput, "unmapped COM" + std::to_string(number) + "; it now means " +
                                  FallbackSerialDevicePath(number) + "\n");
    return kExitOk;
}

int RunMaps(const CommandContext& context) {
    if (!Words(context, kMapsUsage, 0)) {
        return kExitOk;
    }
    const std::vector<ComMapping> mappings = ListComMappings();
    if (mappings.empty()) {
        WriteAll(kStandardOutput, "no mappings in " + ComLinkDirectory() + "\n");
    }
    for (const ComMapping& mapping : mappings) {
        WriteAll(kStandardOutput, "COM" + std::to_string(mapping.number) + " -> " +
                                      TerminalText(mapping.target) + MappingNote(mapping) + "\n");
    }
    for (const ComMapping& stray : ListStrayComEntries()) {
        Warn(stray.link + " is no link, so no mapping; COM" + std::to_string(stray.number) +
             " cannot be opened while it is there");
    }
    return kExitOk;
}
