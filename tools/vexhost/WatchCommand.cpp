// watch: prints what the module reports, with the time: phones arriving and leaving, and every
// message a phone sends, through a stream opened to each arriving device.
#include "platform/ProcessInfo.h"
#include "platform/Tick.h"
#include "tools/platform/Descriptor.h"
#include "tools/vexhost/ComPorts.h"
#include "tools/vexhost/Commands.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/HResultText.h"
#include "tools/vexhost/StartedHost.h"
#include "tools/vexhost/WatchReports.h"

#include <map>

namespace {

constexpr uint32_t kMaxWatchSeconds = 7u * 24 * 60 * 60; // its milliseconds fit the tick
constexpr uint32_t kMillisPerSecond = 1000;
// A wait slice while watching without an end: the loop looks at the stop request anyway.
constexpr uint32_t kSliceMs = 60000;

std::string Usage() {
    return std::string("Usage: vexhost watch [--port N] [--for SECONDS] [--module PATH]\n"
                       "Starts the module and prints, with the time, every device that arrives\n"
                       "or leaves and every message a phone sends (a data stream is opened to\n"
                       "each arriving device), until Ctrl-C or the end of --for.\n\n") +
           kPortOptionHelp + "  --for SECONDS   end after this time (default: at Ctrl-C)\n" +
           "  --stats SECONDS print the port's link counters this often (they are printed\n"
           "                  at the end in any case)\n" +
           "  --trace         show the port's wire trace, decoded, beside the events (to the\n"
           "                  file VEX_TRACE names, else to a temporary one)\n" +
           kModuleOptionHelp +
           "\nExit status: 0 at Ctrl-C or the end of the time, 1 the module failed, 2 bad\n"
           "usage, 3 no such port, port busy or no port configured.\n";
}

void Print(const std::string& when, const std::string& text) {
    WriteAll(kStandardOutput, when + "  " + text + "\n");
}

std::string DeviceText(const HostDevice& device) {
    return "device " + std::to_string(device.id) + " \"" + device.name + "\" status " +
           std::to_string(device.status);
}

// The streams of the arrived devices, by device identifier.
class CWatcher {
public:
    explicit CWatcher(CHostSession& session) : m_session(session) {}

    void OnArrival(const HostDevice& device, const std::string& when, const char* how) {
        Print(when, std::string(how) + ": " + DeviceText(device));
        if (m_streams.count(device.id) != 0) {
            return;
        }
        try {
            m_streams[device.id] = m_session.OpenStream(device.id);
            Print(LocalTimestamp(), "stream opened to device " + std::to_string(device.id));
        } catch (const CommandError& error) {
            Print(LocalTimestamp(), std::string("cannot watch the device: ") + error.what());
        }
    }

    void OnEvent(const HostEvent& event) {
        switch (event.kind) {
        case HostEventKind::DeviceAdded:
            OnArrival(event.device, event.wallTime, "device added");
            break;
        case HostEventKind::DeviceRemoved:
            Print(event.wallTime, "device removed: " + DeviceText(event.device));
            m_streams.erase(event.device.id);
            break;
        case HostEventKind::DeviceChanged:
            Print(event.wallTime, "device changed: " + DeviceText(event.device));
            break;
        case HostEventKind::MediaEvent:
            Print(event.wallTime, "media event " + std::to_string(event.value));
            break;
        case HostEventKind::Data:
            Print(event.wallTime, "message from device " + std::to_string(event.device.id) + ", " +
                                      std::to_string(event.data.size()) +
                                      " bytes: " + FormatHex(event.data));
            break;
        case HostEventKind::StreamClosed:
            Print(event.wallTime,
                  "stream to device " + std::to_string(event.device.id) + " closed by the module");
            break;
        }
    }

private:
    CHostSession& m_session;
    std::map<uint16_t, std::unique_ptr<CHostStream>> m_streams;
};

} // namespace

int RunWatch(const CommandContext& context) {
    const CCommandLine line(
        context.args,
        {kPortOption, {"--for", true}, {"--stats", true}, {"--trace", false}, kModuleOption});
    if (line.WantsHelp()) {
        WriteAll(kStandardOutput, Usage());
        return kExitOk;
    }
    if (!line.Positionals().empty()) {
        Fail(kExitUsage, "watch takes no arguments: " + line.Positionals().front());
    }
    const bool timed = line.Has("--for");
    const uint32_t forMs = NumberOption(line, "--for", 0, 0, kMaxWatchSeconds) * kMillisPerSecond;
    CCounterPrinter counters(NumberOption(line, "--stats", 0, 0, kMaxWatchSeconds) *
                             kMillisPerSecond);

    CWatchTrace trace(line.Has("--trace"));
    CStartedHost host(line, context.modulePath);
    Print(LocalTimestamp(), "watching " + DescribePort(host.Port()) +
                                (timed ? " for " + line.Value("--for") + " s" : "; Ctrl-C ends"));
    CWatcher watcher(host.Session());
    for (const HostDevice& device : host.Session().Devices()) {
        watcher.OnArrival(device, LocalTimestamp(), "device present");
    }
    const uint32_t start = GetTickCount();
    size_t next = host.StartOfRun();
    while (!context.stop.IsRequested()) {
        const uint32_t waited = GetTickCount() - start;
        if (timed && waited >= forMs) {
            break;
        }
        size_t at = 0;
        const uint32_t slice = trace.Slice(counters.Slice(timed ? forMs - waited : kSliceMs));
        const std::optional<HostEvent> event = host.Log().WaitFor(
            [](const HostEvent&) { return true; }, next, slice, context.stop, &at);
        counters.PrintWhenDue(host.Port());
        trace.Show();
        if (event) {
            next = at + 1;
            host.Log().DropBefore(next);
            watcher.OnEvent(*event);
        }
    }
    trace.Show();
    counters.Print(host.Port());
    Print(LocalTimestamp(), "watch ends");
    return kExitOk;
}
