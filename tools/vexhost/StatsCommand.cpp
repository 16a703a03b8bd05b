// stats: prints the link counters that the module keeps in the store for each COM port it has
// opened: while the port is open (brought up to date about once a second) and after it closed.
#include "tools/platform/Descriptor.h"
#include "tools/vexhost/ComPorts.h"
#include "tools/vexhost/CommandLine.h"
#include "tools/vexhost/Commands.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/LinkCountersText.h"

namespace {

std::string Usage() {
    return "Usage: vexhost stats [N]\n"
           "Prints the link counters of COM port N, or of every port that has them: frames,\n"
           "bytes and acknowledgements each way, retries, negative acknowledgements, restarts,\n"
           "damaged and repeated frames, skipped garbage, dropped messages and hang-ups. The\n"
           "module writes them to $VEX_HOME/link/portN.counters while the port is open and when\n"
           "it closes; the counts start from zero at each open.\n\n"
           "Exit status: 0 done, 2 bad usage or N out of range.\n";
}

} // namespace

int RunStats(const CommandContext& context) {
    const CCommandLine line(context.args, {});
    if (line.WantsHelp()) {
        WriteAll(kStandardOutput, Usage());
        return kExitOk;
    }
    if (line.Positionals().size() > 1) {
        Fail(kExitUsage, "stats takes at most one number");
    }
    if (!line.Positionals().empty()) {
        const unsigned port =
            ParseNumber(line.Positionals().front(), kMinComPort, kMaxComPort, "port");
        WriteAll(kStandardOutput, DescribeLinkCounters(port));
        return kExitOk;
    }
    const std::vector<unsigned> ports = PortsWithLinkCounters();
    if (ports.empty()) {
        WriteAll(kStandardOutput, "no port has link counters yet\n");
    }
    for (const unsigned port : ports) {
        WriteAll(kStandardOutput, DescribeLinkCounters(port));
    }
    return kExitOk;
}
