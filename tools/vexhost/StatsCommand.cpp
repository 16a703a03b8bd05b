// stats: prints the link counters that the module keeps in the store for each COM port it has
// opened: while the port is open (brought up to date about once a second) and after it closed.
#include "tools/platform/Descriptor.h"
#include "tools/vexhost/ComPorts.h"
#include "tools/vexhost/CommandLine.h"
#include "tools/vexhost/Commands.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/JsonText.h"
#include "tools/vexhost/LinkCountersText.h"

namespace {

std::string Usage() {
    return "Usage: vexhost stats [N] [--json]\n"
           "Prints the link counters of COM port N, or of every port that has them: frames,\n"
           "bytes and acknowledgements each way, retries, negative acknowledgements, restarts,\n"
           "damaged and repeated frames, skipped garbage, dropped messages and hang-ups. The\n"
           "module writes them to $VEX_HOME/link/comN.counters while the port is open and when\n"
           "it closes; the counts start from zero at each open.\n\n"
           "  --json          one JSON object per port: port, state and the counters by name\n"
           "                  (counters null for a port without them)\n\n"
           "Exit status: 0 done, 2 bad usage or N out of range.\n";
}

void PrintCounters(unsigned port, bool json) {
    if (!json) {
        WriteAll(kStandardOutput, DescribeLinkCounters(port));
        return;
    }
    CJsonObject object;
    AddLinkCountersJson(object, port);
    WriteAll(kStandardOutput, object.Json() + "\n");
}

} // namespace

int RunStats(const CommandContext& context) {
    const CCommandLine line(context.args, {{"--json", false}});
    const bool json = line.Has("--json");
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
        PrintCounters(port, json);
        return kExitOk;
    }
    const std::vector<unsigned> ports = PortsWithLinkCounters();
    if (ports.empty() && !json) {
        WriteAll(kStandardOutput, "no port has link counters yet\n");
    }
    for (const unsigned port : ports) {
        PrintCounters(port, json);
    }
    return kExitOk;
}
