// doctor: walks a person from the port setting to a message the phone echoes, one step at a
// time, each ok or failed, and stops at the first that fails with what to do next. It uses the
// module as a host does: the port setting through the toolkit and GetConfiguration, the open,
// CTS, the AT exchange, frame mode and the identity from the module's own steps in its log, the
// device from NotifyDeviceAdded and the echo through a data stream.
#include "platform/ComPortNames.h"
#include "serial/NetworkAddress.h"
#include "tools/platform/Descriptor.h"
#include "tools/platform/TerminalText.h"
#include "tools/vexhost/ComPorts.h"
#include "tools/vexhost/Commands.h"
#include "tools/vexhost/DetectionWatch.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/HResultText.h"
#include "tools/vexhost/HexText.h"
#include "tools/vexhost/JsonText.h"
#include "tools/vexhost/PortAdvice.h"
#include "tools/vexhost/PortChoice.h"
#include "tools/vexhost/StartedHost.h"

#include <cstring>
#include <filesystem>
#include <memory>

namespace {

// How long each step after the open may take once the one before it is done (milliseconds),
// about twice what the module needs: it looks at CTS about a second after the open; the phone
// answers "at&f" within two; the module gives up a probe that is never acknowledged after about
// thirty; it waits ten for the identity.
constexpr uint32_t kCtsMs = 5000;
constexpr uint32_t kAtMs = 6000;
constexpr uint32_t kFrameModeMs = 60000;
constexpr uint32_t kIdentityMs = 25000;
constexpr uint32_t kDeviceMs = 5000;
constexpr uint32_t kEchoMs = 5000;

// The message the echo step sends: a type the phone's echo service answers, and a short body.
constexpr uint8_t kEchoType = 0x44;
constexpr const char* kEchoBody = "doctor";

std::string Usage() {
    return std::string(
               "Usage: vexhost doctor [--port N] [--json] [--module PATH]\n"
               "Walks from the port setting to the phone, one step at a time, and stops\n"
               "at the first step that fails with what to do next:\n"
               "  1 port       the COM number and where it comes from\n"
               "  2 device     the device it maps to: there, and a tty or a network port\n"
               "  3 open       the module opens the port (or who holds it)\n"
               "  4 cts        the phone's CTS line is on\n"
               "  5 at         the phone answers the AT command\n"
               "  6 frame      the phone switches to frame mode\n"
               "  7 identity   the phone gives its identity and is a device\n"
               "  8 echo       one message comes back (only from a phone that echoes)\n\n") +
           kPortOptionHelp + "  --json          one JSON object per step\n" + kModuleOptionHelp +
           "\nExit status: 0 every step ok, 1 a step from CTS on failed (a working port\n"
           "without a phone that answers), 2 bad usage, 3 a port problem (steps 1 to 3),\n"
           "130 at Ctrl-C, 143 at SIGTERM.\n";
}

struct StepResult {
    bool ok = true;
    std::string detail;
    std::string next; // what to do, when the step failed
};

StepResult Passed(const std::string& detail) {
    return {true, detail, std::string()};
}

StepResult Failed(const std::string& detail, const std::string& next) {
    return {false, detail, next};
}

// What else is worth knowing of a port that opened: a program that claims serial devices with
// it open too, and an adapter that holds bytes back.
std::string OpenWarnings(const std::string& device) {
    std::string text;
    for (const std::string& warning : {ClaimingProgramWarning(device), LatencyWarning(device)}) {
        text += warning.empty() ? "" : "; warning: " + warning;
    }
    return text;
}

class CDoctor {
public:
    CDoctor(const CCommandLine& line, const CommandContext& context)
        : m_line(line), m_context(context), m_json(line.Has("--json")) {}

    int Run() {
        if (!Step(1, "port", CheckPort()) || !Step(2, "device", CheckDevice())) {
            return kExitPort;
        }
        if (!Step(3, "open", CheckOpen())) {
            return kExitPort;
        }
        const bool walked = Step(4, "cts", CheckStep(DetectionStep::CtsOn, kCtsMs)) &&
                            Step(5, "at", CheckStep(DetectionStep::AtAnswered, kAtMs)) &&
                            Step(6, "frame", CheckStep(DetectionStep::FrameMode, kFrameModeMs)) &&
                            Step(7, "identity", CheckIdentity()) && Step(8, "echo", CheckEcho());
        return walked ? kExitOk : kExitFailure;
    }

private:
    // Prints the step; false when it failed, and also when a stop was asked for.
    bool Step(unsigned number, const char* name, const StepResult& result) {
        if (m_context.stop.IsRequested()) {
            return false;
        }
        if (m_json) {
            CJsonObject json;
            json.AddNumber("step", number)
                .AddText("name", name)
                .AddText("status", result.ok ? "ok" : "failed")
                .AddText("detail", result.detail);
            if (!result.ok) {
                json.AddText("next", result.next);
            }
            WriteAll(kStandardOutput, json.Json() + "\n");
        } else {
            std::string label = std::to_string(number) + " " + name;
            label.resize(12, ' ');
            WriteAll(kStandardOutput,
                     label + (result.ok ? "ok      " : "FAILED  ") + result.detail + "\n" +
                         (result.ok ? "" : "            next: " + result.next + "\n"));
        }
        return result.ok;
    }

    // The port as the module will choose it; a problem with it is the step's failure, a
    // module that does not load ends the command.
    StepResult CheckPort() {
        try {
            m_host = std::make_unique<CStartedHost>(m_line, m_context.modulePath,
                                                    MissingDevice::LeftToModule, HostStart::Later);
        } catch (const CommandError& error) {
            if (error.Code() != kExitPort) {
                throw;
            }
            return Failed(error.what(), kTryPortsAdvice);
        }
        return Passed("COM" + std::to_string(m_host->Port()) + ", from " +
                      DescribeSource(m_host->Choice()));
    }

    StepResult CheckDevice() const {
        const unsigned port = m_host->Port();
        const std::string path = DevicePathOf(port);
        const std::string target = ComLinkTarget(path);
        const std::string shown = TerminalText(target.empty() ? path : path + " -> " + target);
        if (IsNetworkPortTarget(target)) {
            NetworkAddress address;
            std::string problem;
            return ParseNetworkAddress(target.substr(std::strlen(kNetworkPortScheme)), address,
                                       problem)
                       ? Passed(shown + ", a network serial port")
                       : Failed(shown + ": bad address: " + problem,
                                "map the port again: vexhost map N rfc2217://HOST:PORT");
        }
        if (StartsWithScheme(target)) {
            return Failed(shown + ": the scheme names no kind of line",
                          "map the port again: vexhost map N rfc2217://HOST:PORT");
        }
        std::error_code error;
        if (!std::filesystem::exists(path, error)) {
            return Failed(shown + ": does not exist", kTryPortsAdvice);
        }
        const std::string problem = SerialTargetProblem(path);
        return problem.empty() ? Passed(shown + ", a tty")
                               : Failed(shown + ": " + problem, kTryPortsAdvice);
    }

    // Starts the module as a host does; the port's outcome is its open.
    StepResult CheckOpen() {
        m_host->Start();
        const std::optional<DetectionNote> note = m_host->Detection().WaitForStep(
            m_next, {DetectionStep::Opened, DetectionStep::OpenFailed}, kModuleOpenLimitMs,
            m_context.stop);
        if (!note) {
            return Failed("the module did not open the port within " + Seconds(kModuleOpenLimitMs),
                          kTryPortsAdvice);
        }
        const std::string device = DevicePathOf(m_host->Port());
        if (note->step == DetectionStep::Opened) {
            return Passed("the module opened " + TerminalText(note->detail) + OpenWarnings(device));
        }
        const NoPhoneReason reason = ExplainOpenFailure(*note, device);
        return Failed(reason.why, reason.next);
    }

    // The next of the module's steps that tells whether it got to wanted.
    StepResult CheckStep(DetectionStep wanted, uint32_t limitMs) {
        const std::optional<DetectionNote> note = m_host->Detection().WaitForStep(
            m_next, {wanted, FailureOf(wanted)}, limitMs, m_context.stop);
        if (!note) {
            return Failed("the module did not get this far within " + Seconds(limitMs),
                          kCheckPhoneAdvice);
        }
        if (note->step == wanted) {
            return Passed(DescribeNote(*note));
        }
        return Failed(DescribeNote(*note), NextAfter(note->step));
    }

    StepResult CheckIdentity() {
        StepResult identified = CheckStep(DetectionStep::Identified, kIdentityMs);
        if (!identified.ok) {
            return identified;
        }
        m_device = m_host->Session().WaitForDevice(m_host->StartOfRun(), kDeviceMs, m_context.stop);
        if (!m_device) {
            return Failed(identified.detail + ", but the module reported no device",
                          kPowerCycleAdvice);
        }
        return Passed(identified.detail + ", device " + std::to_string(m_device->id));
    }

    StepResult CheckEcho() {
        const std::unique_ptr<CHostStream> stream = m_host->Session().OpenStream(m_device->id);
        const Bytes message = BuildLinkMessage(
            kEchoType, Bytes(kEchoBody, kEchoBody + std::char_traits<char>::length(kEchoBody)));
        const size_t from = m_host->Log().End();
        const HRESULT sent = stream->Send(message);
        if (FAILED(sent)) {
            return Failed("SendData failed: " + DescribeHResult(sent), kPowerCycleAdvice);
        }
        const std::optional<HostEvent> answer = m_host->Log().WaitFor(
            IsStreamEvent(HostEventKind::Data, stream->Number()), from, kEchoMs, m_context.stop);
        if (!answer) {
            return Passed("sent " + FormatHex(message) + "; no answer within " + Seconds(kEchoMs) +
                          " (a phone without an echo service sends none)");
        }
        return IsEchoOf(answer->data, message)
                   ? Passed("sent and echoed: " + FormatHex(message))
                   : Passed("sent " + FormatHex(message) +
                            "; the answer is no echo: " + FormatHex(answer->data));
    }

    static DetectionStep FailureOf(DetectionStep step) {
        switch (step) {
        case DetectionStep::CtsOn:
            return DetectionStep::CtsOff;
        case DetectionStep::AtAnswered:
            return DetectionStep::AtUnanswered;
        case DetectionStep::FrameMode:
            return DetectionStep::FrameModeRefused;
        default:
            return DetectionStep::IdentityMissing;
        }
    }

    static const char* NextAfter(DetectionStep failed) {
        switch (failed) {
        case DetectionStep::CtsOff:
            return kCheckCableAdvice;
        case DetectionStep::AtUnanswered:
            return kCheckPhoneAdvice;
        default:
            return kPowerCycleAdvice;
        }
    }

    static std::string Seconds(uint32_t ms) { return std::to_string(ms / 1000) + " s"; }

    const CCommandLine& m_line;
    const CommandContext& m_context;
    const bool m_json;
    std::unique_ptr<CStartedHost> m_host;
    size_t m_next = 0; // the next of the module's steps to look at
    std::optional<HostDevice> m_device;
};

} // namespace

int RunDoctor(const CommandContext& context) {
    const CCommandLine line(context.args, {kPortOption, {"--json", false}, kModuleOption});
    if (line.WantsHelp()) {
        WriteAll(kStandardOutput, Usage());
        return kExitOk;
    }
    if (!line.Positionals().empty()) {
        Fail(kExitUsage, "doctor takes no arguments: " + line.Positionals().front());
    }
    return CDoctor(line, context).Run();
}
