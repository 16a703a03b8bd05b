// The commands that need what Windows does not have: each ends with kExitUsage and says why.
#include "tools/vexhost/Commands.h"
#include "tools/vexhost/ExitCodes.h"

namespace {

// Follows "is not available on Windows: " in the message, so it starts in lower case and has no
// full stop.
constexpr const char* kNoMappings = "the system names its COM ports itself, so there are no "
                                    "COM port mappings; choose the port with 'vexhost port N' "
                                    "or the registry value Port";

// Being noreturn lets the int functions below end without a return statement; that holds as long
// as Fail throws or exits.
[[noreturn]] void Unavailable(const char* command, const std::string& why) {
    Fail(kExitUsage, std::string(command) + " is not available on Windows: " + why);
}

} // namespace

// Defined so that the shared command table has a function to point to; the context is not looked
// at.
int RunMap(const CommandContext&) {
    Unavailable("map", kNoMappings);
}

int RunUnmap(const CommandContext&) {
    Unavailable("unmap", kNoMappings);
}

int RunMaps(const CommandContext&) {
    Unavailable("maps", kNoMappings);
}

int RunPorts(const CommandContext&) {
    Unavailable("ports", "it lists the serial devices under /dev and the COM port mappings");
}

int RunDoctor(const CommandContext&) {
    Unavailable("doctor", "it checks the device a COM port mapping leads to");
}

int RunDemo(const CommandContext&) {
    Unavailable("demo", "it runs the phone simulator on a pseudo-terminal, which Windows does "
                        "not have; run it on Linux, or run vexphone there and the host here");
}

int RunUdevRule(const CommandContext&) {
    Unavailable("udev-rule", "udev names and sets up the devices of Linux; on Windows the "
                             "adapter's driver settings hold its latency timer");
}
