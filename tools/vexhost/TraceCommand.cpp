// trace: decodes a wire trace file that the module wrote (VEX_TRACE=FILE, or the registry value
// Trace) into text.
#include "tools/platform/Descriptor.h"
#include "tools/vexhost/CommandLine.h"
#include "tools/vexhost/Commands.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/TraceDecoder.h"

#include <fstream>

namespace {

std::string Usage() {
    return "Usage: vexhost trace FILE\n"
           "Decodes a wire trace of the module: every byte read and written on the port with\n"
           "its time in seconds from the first record, and the line events. AT lines show as\n"
           "text; link frames field by field (type, destination, source, length, fragments\n"
           "still to come, sequence byte and its flags, padding, both checksums with a\n"
           "verdict, the data); acknowledgements name the frame they answer (answers=#N);\n"
           "garbage and cut-off frames show as hex.\n\n"
           "Exit status: 0 done, 1 the file cannot be read, 2 bad usage.\n";
}

} // namespace

int RunTrace(const CommandContext& context) {
    const CCommandLine line(context.args, {});
    if (line.WantsHelp()) {
        WriteAll(kStandardOutput, Usage());
        return kExitOk;
    }
    if (line.Positionals().size() != 1) {
        Fail(kExitUsage, "trace takes one file name");
    }
    std::ifstream file(line.Positionals().front(), std::ios::binary);
    if (!file) {
        Fail(kExitFailure, "cannot read " + line.Positionals().front());
    }
    CTraceDecoder decoder;
    const TraceSink toOutput = [](const std::string& decoded) {
        WriteAll(kStandardOutput, decoded);
    };
    for (std::string record; std::getline(file, record);) {
        decoder.Feed(record, toOutput);
    }
    WriteAll(kStandardOutput, decoder.Finish());
    return kExitOk;
}
