// trace: decodes a wire trace file that the module wrote (VEX_TRACE=FILE, or the registry value
// Trace) into text.
#include "platform/SystemFailure.h"
#include "tools/platform/Descriptor.h"
#include "tools/platform/TerminalText.h"
#include "tools/vexhost/CommandLine.h"
#include "tools/vexhost/Commands.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/Terminal.h"
#include "tools/vexhost/TraceDecoder.h"

#include <filesystem>
#include <fstream>

namespace {

// The most of a line that is not a record that the error shows.
constexpr size_t kShownLineBytes = 60;

std::string Usage() {
    return "Usage: vexhost trace FILE\n"
           "Decodes a wire trace of the module: every byte read and written on the port with\n"
           "its time in seconds from the first record, and the line events. AT lines show as\n"
           "text; link frames field by field (type, destination, source, length, fragments\n"
           "still to come, sequence byte and its flags, padding, both checksums with a\n"
           "verdict, the data); acknowledgements name the frame they answer (answers=#N);\n"
           "garbage and cut-off frames show as hex.\n\n"
           "Exit status: 0 done, 1 the file cannot be read, is a directory or is no wire\n"
           "trace (its first line is no record), 2 bad usage.\n";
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
    const std::string& path = line.Positionals().front();
    const std::string shown = TerminalText(path);
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        Fail(kExitFailure, shown + " is a directory, not a trace file");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        Fail(kExitFailure, "cannot read " + shown + ": " + FailureText(LastSystemFailure("fopen")));
    }
    CTraceDecoder decoder;
    const TraceSink toOutput = [](const std::string& decoded) {
        WriteAll(kStandardOutput, decoded);
    };
    for (std::string record; std::getline(file, record);) {
        // Until the first record is known, nothing is shown: a file that is no trace is
        // refused before any of it reaches the terminal.
        if (decoder.RecordCount() > 0) {
            decoder.Feed(record, toOutput);
            continue;
        }
        const std::string decoded = decoder.Feed(record);
        if (decoder.RecordCount() == 0 && !record.empty()) {
            Fail(kExitFailure, shown + " is no wire trace: its first line is no record: '" +
                                   TerminalText(record.substr(0, kShownLineBytes)) + "'");
        }
        WriteAll(kStandardOutput, decoded);
    }
    if (decoder.RecordCount() == 0) {
        Fail(kExitFailure, shown + " holds no trace records");
    }
    WriteAll(kStandardOutput, decoder.Finish());
    return kExitOk;
}
