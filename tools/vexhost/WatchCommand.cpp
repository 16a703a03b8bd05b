// watch: prints what the module reports, with the time: phones arriving and leaving, and every
// message a phone sends, through a stream opened to each arriving device. A mapped device that
// is not there yet is waited for, as the module itself keeps trying the port.
#include "platform/ComPortNames.h"
#include "platform/ProcessInfo.h"
#include "platform/Tick.h"
#include "serial/NetworkAddress.h"
#include "tools/platform/Descriptor.h"
#include "tools/platform/TerminalText.h"
#include "tools/vexhost/ComPorts.h"
#include "tools/vexhost/Commands.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/HResultText.h"
#include "tools/vexhost/JsonText.h"
#include "tools/vexhost/StartedHost.h"
#include "tools/vexhost/WatchReports.h"

#include <algorithm>
#include <map>

namespace {

constexpr uint32_t kMaxWatchSeconds = 7u * 24 * 60 * 60; // its milliseconds fit the tick
constexpr uint32_t kMillisPerSecond = 1000;
// A wait slice while watching without an end: the loop looks at the stop request anyway.
constexpr uint32_t kSliceMs = 60000;
// How often a mapped device is looked for, so that one that goes or comes is reported.
constexpr uint32_t kDeviceLookMs = 1000;

std::string Usage() {
    return std::string(
               "Usage: vexhost watch [--port N] [--for SECONDS] [--json] [--module PATH]\n"
               "Starts the module and prints, with the time, every device that arrives\n"
               "or leaves and every message a phone sends (a data stream is opened to\n"
               "each arriving device), until Ctrl-C or the end of --for. A mapped device\n"
               "that does not exist yet (an adapter still to be plugged in) is waited for.\n\n") +
           kPortOptionHelp + "  --for SECONDS   end after this time (default: at Ctrl-C)\n" +
           "  --json          one JSON object per line: time, event and its details\n" +
           "  --stats SECONDS print the port's link counters this often (they are printed\n"
           "                  at the end in any case)\n" +
           "  --trace         show the port's wire trace, decoded, beside the events (to the\n"
           "                  file VEX_TRACE names, else to a new one of its own, removed at\n"
           "                  the end)\n" +
           kModuleOptionHelp + kNoPhoneHelp +
           "\nExit status: 0 at the end of --for after a phone came, 1 no phone came on a\n"
           "working port or the module failed, 2 bad usage, 3 a port problem, 130 at\n"
           "Ctrl-C, 143 at SIGTERM.\n";
}

CJsonObject DeviceJson(const HostDevice& device) {
    CJsonObject json;
    json.AddNumber("id", device.id).AddText("name", device.name).AddNumber("status", device.status);
    return json;
}

std::string DeviceText(const HostDevice& device) {
    return "device " + std::to_string(device.id) + " \"" + device.name + "\" status " +
           std::to_string(device.status);
}

// One line per happening: "<time>  <text>", or a JSON object with "time" and "event" first.
class CWatchOutput {
public:
    explicit CWatchOutput(bool json) : m_json(json) {}

    void Line(const std::string& when, const char* event, const std::string& text,
              const CJsonObject& details = CJsonObject()) const {
        if (!m_json) {
            WriteAll(kStandardOutput, when + "  " + TerminalText(text) + "\n");
            return;
        }
        const std::string rest = details.Json();
        WriteAll(kStandardOutput, "{\"time\":" + JsonString(when) +
                                      ",\"event\":" + JsonString(event) +
                                      (rest.size() > 2 ? "," + rest.substr(1) : "}") + "\n");
    }

private:
    bool m_json;
};

// The streams of the arrived devices, by device identifier.
class CWatcher {
public:
    CWatcher(CHostSession& session, const CWatchOutput& out) : m_session(session), m_out(out) {}

    bool SawDevice() const { return m_sawDevice; }

    void OnArrival(const HostDevice& device, const std::string& when, const char* event,
                   const char* how) {
        m_sawDevice = true;
        m_out.Line(when, event, std::string(how) + ": " + DeviceText(device),
                   CJsonObject().AddObject("device", DeviceJson(device)));
        if (m_streams.count(device.id) != 0) {
            return;
        }
        try {
            m_streams[device.id] = m_session.OpenStream(device.id);
            m_out.Line(LocalTimestamp(), "stream-opened",
                       "stream opened to device " + std::to_string(device.id),
                       CJsonObject().AddNumber("device", device.id));
        } catch (const CommandError& error) {
            m_out.Line(LocalTimestamp(), "stream-failed",
                       std::string("cannot watch the device: ") + error.what(),
                       CJsonObject().AddNumber("device", device.id).AddText("error", error.what()));
        }
    }

    // Runs on the loop's thread, one event at a time, so the stream map needs no lock. Lines carry
    // the time stored in the event, not the time at which it is printed.
    void OnEvent(const HostEvent& event) {
        const CJsonObject device = CJsonObject().AddObject("device", DeviceJson(event.device));
        switch (event.kind) {
        case HostEventKind::DeviceAdded:
            OnArrival(event.device, event.wallTime, "device-added", "device added");
            break;
        case HostEventKind::DeviceRemoved:
            m_out.Line(event.wallTime, "device-removed",
                       "device removed: " + DeviceText(event.device), device);
            // Destroys the stream and frees the identifier, so that a device arriving with the
            // same one gets a new stream.
            m_streams.erase(event.device.id);
            break;
        case HostEventKind::DeviceChanged:
            m_out.Line(event.wallTime, "device-changed",
                       "device changed: " + DeviceText(event.device), device);
            break;
        case HostEventKind::MediaEvent:
            m_out.Line(event.wallTime, "media-event", "media event " + std::to_string(event.value),
                       CJsonObject().AddNumber("value", event.value));
            break;
        case HostEventKind::Data:
            // The length is given beside the hex, so a reader need not count digits.
            m_out.Line(event.wallTime, "message",
                       "message from device " + std::to_string(event.device.id) + ", " +
                           std::to_string(event.data.size()) + " bytes: " + FormatHex(event.data),
                       CJsonObject()
                           .AddNumber("device", event.device.id)
                           .AddNumber("length", static_cast<int64_t>(event.data.size()))
                           .AddText("hex", FormatHex(event.data)));
            break;
        case HostEventKind::StreamClosed:
            m_out.Line(event.wallTime, "stream-closed",
                       "stream to device " + std::to_string(event.device.id) +
                           " closed by the module",
                       CJsonObject().AddNumber("device", event.device.id));
            break;
        }
    }

private:
    CHostSession& m_session;
    const CWatchOutput& m_out;
    std::map<uint16_t, std::unique_ptr<CHostStream>> m_streams;
    bool m_sawDevice = false;
};

// The device a mapped port leads to, as a person names it: the link's target.
std::string MappedDevice(unsigned port) {
    const std::string target = ComLinkTarget(DevicePathOf(port));
    return TerminalText(target.empty() ? DevicePathOf(port) : target);
}

// Whether the device behind a mapped port is there; each change is one line. A network port
// and the /dev/ttyS fallback are not looked for: the module's open tells about them.
class CDevicePresence {
public:
    CDevicePresence(unsigned port, const CWatchOutput& out)
        : m_port(port), m_out(out), m_watched(IsWatchedMapping(port)), m_present(HasDevice(port)) {}

    uint32_t Slice(uint32_t wanted) const {
        return m_watched ? std::min(wanted, kDeviceLookMs) : wanted;
    }

    void Look() {
        if (!m_watched || HasDevice(m_port) == m_present) {
            return;
        }
        m_present = !m_present;
        const std::string device = MappedDevice(m_port);
        m_out.Line(LocalTimestamp(), m_present ? "device-back" : "device-missing",
                   m_present ? device + " is there again"
                             : device + " is gone; the module tries the port every 5 s",
                   CJsonObject().AddText("path", device));
    }

private:
    static bool IsWatchedMapping(unsigned port) {
        const std::string target = ComLinkTarget(DevicePathOf(port));
        return !target.empty() && !StartsWithScheme(target);
    }

    const unsigned m_port;
    const CWatchOutput& m_out;
    const bool m_watched;
    bool m_present;
};

void AnnounceStart(CStartedHost& host, const CWatchOutput& out, const std::string& forText) {
    out.Line(LocalTimestamp(), "watching",
             "watching " + DescribePort(host.Port()) + " (from " + DescribeSource(host.Choice()) +
                 ")" + (forText.empty() ? "; Ctrl-C ends" : " for " + forText + " s"),
             CJsonObject().AddObject("port", PortChoiceJson(host.Choice())));
    if (host.AwaitsDevice()) {
        out.Line(LocalTimestamp(), "waiting-for-device",
                 "waiting for " + MappedDevice(host.Port()) +
                     " to appear; the module tries the port every 5 s",
                 CJsonObject()
                     .AddText("path", MappedDevice(host.Port()))
                     .AddText("link", DevicePathOf(host.Port())));
    }
}

} // namespace

int RunWatch(const CommandContext& context) {
    const CCommandLine line(context.args, {kPortOption,
                                           {"--for", true},
                                           {"--json", false},
                                           {"--stats", true},
                                           {"--trace", false},
                                           kModuleOption});
    if (line.WantsHelp()) {
        WriteAll(kStandardOutput, Usage());
        return kExitOk;
    }
    if (!line.Positionals().empty()) {
        Fail(kExitUsage, "watch takes no arguments: " + line.Positionals().front());
    }
    const bool timed = line.Has("--for");
    const uint32_t forMs = NumberOption(line, "--for", 0, 0, kMaxWatchSeconds) * kMillisPerSecond;
    const CWatchOutput out(line.Has("--json"));
    CCounterPrinter counters(NumberOption(line, "--stats", 0, 0, kMaxWatchSeconds) *
                                 kMillisPerSecond,
                             line.Has("--json"));

    CWatchTrace trace(line.Has("--trace"));
    CStartedHost host(line, context.modulePath, MissingDevice::Awaited);
    AnnounceStart(host, out, timed ? line.Value("--for") : std::string());
    if (!trace.Path().empty()) {
        out.Line(LocalTimestamp(), "trace",
                 "tracing to " + trace.Path() + (trace.IsOwn() ? " (removed at the end)" : ""),
                 CJsonObject().AddText("path", trace.Path()));
    }
    CWatcher watcher(host.Session(), out);
    CDevicePresence presence(host.Port(), out);
    for (const HostDevice& device : host.Session().Devices()) {
        watcher.OnArrival(device, LocalTimestamp(), "device-present", "device present");
    }
    const uint32_t start = GetTickCount();
    size_t next = host.StartOfRun();
    while (!context.stop.IsRequested()) {
        const uint32_t waited = GetTickCount() - start;
        if (timed && waited >= forMs) {
            break;
        }
        size_t at = 0;
        const uint32_t slice =
            presence.Slice(trace.Slice(counters.Slice(timed ? forMs - waited : kSliceMs)));
        const std::optional<HostEvent> event = host.Log().WaitFor(
            [](const HostEvent&) { return true; }, next, slice, context.stop, &at);
        counters.PrintWhenDue(host.Port());
        trace.Show();
        presence.Look();
        if (event) {
            next = at + 1;
            host.Log().DropBefore(next);
            watcher.OnEvent(*event);
        }
    }
    trace.Show();
    counters.Print(host.Port());
    out.Line(LocalTimestamp(), "watch-ends", "watch ends");
    if (!watcher.SawDevice()) {
        host.FailWithoutPhone(GetTickCount() - start, context.stop);
    }
    return context.stop.IsRequested() ? kExitInterrupted : kExitOk;
}
