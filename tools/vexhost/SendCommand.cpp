// send: waits for the phone, opens a stream, sends one link message and prints the answers.
#include "platform/Tick.h"
#include "tools/platform/Descriptor.h"
#include "tools/vexhost/Commands.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/HResultText.h"
#include "tools/vexhost/HexText.h"
#include "tools/vexhost/StartedHost.h"
#include "tools/vexhost/Terminal.h"

namespace {

constexpr uint32_t kDefaultWaitMs = 15000;
// One day, 86400000 ms, which fits a uint32_t.
constexpr uint32_t kMaxWaitMs = 24 * 60 * 60 * 1000;
constexpr uint32_t kDefaultAnswers = 1;
constexpr uint32_t kMaxAnswers = 1000000;

std::string Usage() {
    return std::string(
               "Usage: vexhost send HEX [--port N] [--wait MS] [--answers N] [--module PATH]\n"
               "       vexhost send --type TT [--body HEX] [...]\n"
               "Starts the module, waits for the phone, opens a data stream, sends one link\n"
               "message and prints each answer (NotifyData) as hex on its own line of standard\n"
               "output; what happens on the way goes to standard error.\n\n"
               "  HEX             the whole message: 1E 00 10 type len-hi len-lo body...\n"
               "                  (bytes of two hex digits; spaces and colons between bytes)\n"
               "  --type TT       build the header instead: the type as two hex digits...\n"
               "  --body HEX      ...and the body (default none); the length is worked out\n") +
           kPortOptionHelp +
           "  --wait MS       how long to wait for the phone, and then for the answers\n"
           "                  (default 15000)\n"
           "  --answers N     end after N answers (default 1); 0 prints every answer until\n"
           "                  the wait ends\n" +
           kModuleOptionHelp + kNoPhoneHelp +
           "\nExit status: 0 sent and answered (with --answers 0: sent), 1 no phone on a\n"
           "working port, the send failed or too few answers in time, 2 bad usage or bad\n"
           "hex, 3 a port problem, 130 at Ctrl-C, 143 at SIGTERM.\n";
}

// For hex from the command line: malformed text ends the command as a usage error, so callers can
// use the result without a test.
Bytes ParseHexOrFail(const std::string& text) {
    Bytes bytes;
    std::string error;
    if (!ParseHex(text, bytes, error)) {
        Fail(kExitUsage, error);
    }
    return bytes;
}

// Puts back the spaces the shell split at, so 1E 00 10 as three arguments reads the same as one
// quoted argument.
std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// The message to send, from HEX or from --type and --body.
Bytes MessageOf(const CCommandLine& line) {
    // The two forms exclude each other: with --type the header is built here, without it the
    // arguments must hold a complete message.
    if (line.Has("--type")) {
        if (!line.Positionals().empty()) {
            Fail(kExitUsage, "give either the whole message or --type and --body, not both");
        }
        const Bytes type = ParseHexOrFail(line.Value("--type"));
        if (type.size() != 1) {
            Fail(kExitUsage, "bad hex: --type is one byte (two hex digits)");
        }
        const Bytes body = ParseHexOrFail(line.Value("--body"));
        // Checked before the header is built, because the message carries the body's length in
        // just two bytes (len-hi len-lo).
        if (body.size() > kMaxLinkBody) {
            Fail(kExitUsage,
                 "bad message: the body is longer than " + std::to_string(kMaxLinkBody) + " bytes");
        }
        return BuildLinkMessage(type[0], body);
    }
    // Reached only without --type. The test precedes the one for a missing message, so a lone
    // --body gets the more exact error.
    if (line.Has("--body")) {
        Fail(kExitUsage, "--body needs --type");
    }
    if (line.Positionals().empty()) {
        Fail(kExitUsage, "send needs a message: HEX, or --type and --body");
    }
    // A message typed whole brings its own header, so it is checked before use; one built from
    // --type is not.
    Bytes message = ParseHexOrFail(Joined(line.Positionals()));
    std::string error;
    if (!CheckLinkMessage(message, error)) {
        Fail(kExitUsage, error);
    }
    return message;
}

// A close counts as well as data, so that the wait for answers ends at once when the stream goes
// away instead of running to its time limit. Events of other streams are passed over.
bool IsAnswerOrClose(const HostEvent& event, uint32_t stream) {
    return event.stream == stream &&
           (event.kind == HostEventKind::Data || event.kind == HostEventKind::StreamClosed);
}

} // namespace

int RunSend(const CommandContext& context) {
    const CCommandLine line(context.args, {kPortOption,
                                           {"--wait", true},
                                           {"--answers", true},
                                           {"--type", true},
                                           {"--body", true},
                                           kModuleOption});
    if (line.WantsHelp()) {
        WriteAll(kStandardOutput, Usage());
        return kExitOk;
    }
    const Bytes message = MessageOf(line);
    const uint32_t waitMs = NumberOption(line, "--wait", kDefaultWaitMs, 0, kMaxWaitMs);
    const uint32_t answers = NumberOption(line, "--answers", kDefaultAnswers, 0, kMaxAnswers);

    CStartedHost host(line, context.modulePath);
    const std::optional<HostDevice> device =
        host.Session().WaitForDevice(host.StartOfRun(), waitMs, context.stop);
    if (context.stop.IsRequested()) {
        Fail(kExitInterrupted, "interrupted");
    }
    if (!device) {
        host.FailWithoutPhone(waitMs, context.stop);
    }
    Progress("phone: device " + std::to_string(device->id) + " \"" + device->name + "\" on COM" +
             std::to_string(host.Port()));
    const std::unique_ptr<CHostStream> stream = host.Session().OpenStream(device->id);
    size_t next = host.Log().End();
    const HRESULT sent = stream->Send(message);
    if (FAILED(sent)) {
        Fail(kExitFailure, "SendData failed: " + DescribeHResult(sent));
    }
    Progress("sent " + std::to_string(message.size()) + " bytes: " + FormatHexShort(message, 32));

    const uint32_t start = GetTickCount();
    uint32_t received = 0;
    while (answers == 0 || received < answers) {
        const uint32_t waited = GetTickCount() - start;
        size_t at = 0;
        const std::optional<HostEvent> event = host.Log().WaitFor(
            [&stream](const HostEvent& e) { return IsAnswerOrClose(e, stream->Number()); }, next,
            waited < waitMs ? waitMs - waited : 0, context.stop, &at);
        if (!event) {
            break;
        }
        next = at + 1;
        if (event->kind == HostEventKind::StreamClosed) {
            Fail(kExitFailure, "the stream was closed by the module (the phone went away) after " +
                                   std::to_string(received) + " answers");
        }
        WriteAll(kStandardOutput, FormatHex(event->data) + "\n");
        ++received;
    }
    if (context.stop.IsRequested()) {
        Fail(kExitInterrupted, "interrupted");
    }
    if (answers != 0 && received < answers) {
        Fail(kExitFailure, "only " + std::to_string(received) + " of " + std::to_string(answers) +
                               " answers within " + std::to_string(waitMs) + " ms");
    }
    return kExitOk;
}
