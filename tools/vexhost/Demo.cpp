#include "tools/vexhost/Demo.h"

#include "platform/StorePath.h"
#include "platform/Tick.h"
#include "tools/platform/Environment.h"
#include "tools/vexhost/ComPorts.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/HResultText.h"

#include <cstdio>
#include <filesystem>

namespace {

// The limit of a single wait, not of a whole step: ExpectDetection makes seven waits, and each
// gets its own ten seconds.
constexpr uint32_t kStepMs = 10000;
// The module opens the port again five seconds after it lost the link; the phone is found a
// few seconds after that.
constexpr uint32_t kReopenMs = 20000;
// Shorter than the module's five-second pause, so the phone's new line is up before the module
// opens the port again.
constexpr uint32_t kReplugAfterMs = 1500;
constexpr uint32_t kPhoneStopMs = 5000;
constexpr size_t kShownBytes = 24;

constexpr uint8_t kShortType = 0x44;
constexpr uint8_t kLongType = 0x45;
constexpr size_t kLongBodyBytes = 300; // three fragments of at most 120 data bytes
constexpr const char* kGreeting = "hello";
constexpr size_t kLengthFieldAt = 4;
constexpr size_t kLengthFieldBytes = 2;

constexpr const char* kIntro =
    "vexhost demo: the phone simulator plays a phone on a new pseudo-terminal; the module is\n"
    "loaded and driven as the framework drives it. Sources in the timeline:\n"
    "  line    what crosses the serial line (from the phone's report)\n"
    "  phone   the phone's own state and the messages it took in or sent\n"
    "  module  the port as the module holds it open (seen from the host's process)\n"
    "  host    the host's calls into the module, and the module's callbacks\n";

std::string SecondsText(uint32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

std::string DeviceText(const HostDevice& device) {
    return "device " + std::to_string(device.id) + " \"" + device.name + "\" status " +
           std::to_string(device.status);
}

std::string DescribeHostEvent(const HostEvent& event) {
    const std::string name = HostEventName(event.kind);
    switch (event.kind) {
    case HostEventKind::DeviceAdded:
        return name + "(" + std::to_string(event.value) + ", " + DeviceText(event.device) + ")";
    case HostEventKind::DeviceRemoved:
    case HostEventKind::DeviceChanged:
        return name + "(" + DeviceText(event.device) + ")";
    case HostEventKind::MediaEvent:
        return name + "(" + std::to_string(event.value) + ")";
    case HostEventKind::Data:
        return name + "(" + std::to_string(event.data.size()) + " bytes) on stream " +
               std::to_string(event.stream) + ": " + FormatHexShort(event.data, kShownBytes);
    // There is nothing to show beyond the stream number, so this kind uses the common ending below
    // the switch.
    case HostEventKind::StreamClosed:
        break;
    }
    return name + " on stream " + std::to_string(event.stream);
}

// The strings are captured by copy because the returned matcher outlives the arguments of this
// call.
EventLogMatch<PhoneLine> PhoneEvent(const std::string& name) {
    return [name](const PhoneLine& line) {
        return line.kind == PhoneLine::Kind::Event && line.event.Name() == name;
    };
}

EventLogMatch<PhoneLine> PhoneEvent(const std::string& name, const std::string& key,
                                    const std::string& value) {
    return [name, key, value](const PhoneLine& line) {
        return line.kind == PhoneLine::Kind::Event && line.event.Name() == name &&
               line.event.Is(key, value);
    };
}

EventLogMatch<PhoneLine> PhoneMessage(const std::string& dir, const std::string& key,
                                      const std::string& value) {
    return [dir, key, value](const PhoneLine& line) {
        return line.kind == PhoneLine::Kind::Event && line.event.Name() == "message" &&
               line.event.Is("dir", dir) && line.event.Is(key, value);
    };
}

// Values wrap after 255, so byte 299 of the long body is 43. Neighbouring bytes differ, which lets
// a lost or swapped fragment show up in IsEchoOf, where a constant fill would hide it.
Bytes CountingBody(size_t count) {
    Bytes body(count);
    for (size_t i = 0; i < count; ++i) {
        body[i] = static_cast<uint8_t>(i);
    }
    return body;
}

} // namespace

CDemo::CDemo(const DemoOptions& options, const CStopRequest& stop)
    : m_options(options), m_stop(stop), m_phone(m_phoneLog), m_portWatcher(options.com, m_portLog) {
    // The observers are set here, before anything that adds events is started. They run on the
    // adding thread with that log's lock held, so they may write to the timeline but must not
    // touch the log again.
    m_phoneLog.Observe([this](const PhoneLine& line) {
        if (line.kind == PhoneLine::Kind::Error || line.kind == PhoneLine::Kind::Other) {
            m_timeline.Line("phone", line.text);
        } else if (line.kind == PhoneLine::Kind::Event) {
            const PhoneEventText shown = DescribePhoneEvent(line.event);
            // An event whose description is empty gets no line in the timeline, but it stays in
            // the log and can still be waited for.
            if (!shown.text.empty()) {
                m_timeline.Line(shown.source, shown.text);
            }
        }
    });
    m_hostLog.Observe([this](const HostEvent& event) { Host(DescribeHostEvent(event)); });
    m_portLog.Observe([this](const PortChange& change) {
        m_timeline.Line("module", std::string(change.open ? "opened" : "closed") + " COM" +
                                      std::to_string(m_options.com) + " (" + change.path + ")");
    });
}

CDemo::~CDemo() {
    // Also runs when a step has failed halfway, so the stream or session may still be null, which
    // reset accepts. The stream goes before its session, and the session while the module is still
    // loaded. The watcher and the phone are stopped here because they feed logs that are about to
    // be destroyed.
    m_stream.reset();
    m_session.reset();
    m_portWatcher.Stop();
    m_phone.Stop();
}

void CDemo::Run() {
    WriteAll(kStandardOutput, kIntro);
    PrepareStore();
    StartPhone();
    LoadModule();
    FindPhone();
    ExchangeMessages();
    PullCable();
    PhoneComesBack();
    Stop();
}

// ---- the steps ----

void CDemo::PrepareStore() {
    // Either way m_store and VEX_HOME are settled before the phone, the module and the port
    // watcher start: they have to agree on one store, and changing the environment while other
    // threads read it is a race.
    if (m_options.home.empty()) {
        if (!m_temporaryStore.Create("vexdemo-")) {
            Fail(kExitFailure, "cannot make a temporary store");
        }
        m_store = m_temporaryStore.Path();
    } else {
        std::error_code ignored;
        // Made absolute so that the same text names the same directory in the simulator's process
        // and in this one, whatever their working directories are.
        m_store = std::filesystem::absolute(m_options.home, ignored).lexically_normal().string();
        if (!EnsureDirectory(m_store)) {
            Fail(kExitFailure, "cannot make the store " + m_store);
        }
    }
    // The module and the toolkit in this process read the store from the environment.
    if (!SetEnvironmentValue("VEX_HOME", m_store)) {
        Fail(kExitFailure, "cannot set VEX_HOME");
    }
}

void CDemo::StartPhone() {
    m_timeline.Heading("1. The phone simulator on a new pseudo-terminal, mapped to COM" +
                       std::to_string(m_options.com));
    Say("store " + m_store + (m_options.home.empty() ? " (temporary)" : ""));
    m_phone.Start(m_options.phone,
                  {"--com", std::to_string(m_options.com), "--report", "-", "--replug-after",
                   std::to_string(kReplugAfterMs)},
                  {"VEX_HOME=" + m_store});
    // Waiting for the line first matters for the next message: DescribePort looks the port up in
    // the store, and before the simulator has mapped it the answer would be the /dev/ttyS
    // fallback.
    ExpectPhone("the phone's line", PhoneEvent("line-up"), kStepMs);
    Say("COM" + std::to_string(m_options.com) + " now means " + DescribePort(m_options.com));
}

void CDemo::LoadModule() {
    m_timeline.Heading("2. The host loads the module and points it at COM" +
                       std::to_string(m_options.com));
    m_detection = std::make_unique<CDetectionWatch>(m_options.com);
    m_module.Load(m_options.modulePath);
    Host("dlopen " + m_module.Path());
    m_session = std::make_unique<CHostSession>(m_module, m_hostLog);
    Host("VexLoadModule: a media object; QueryInterface for IMediaMM and IConfigurationMM");
    const HostMediaInfo info = m_session->MediaInfo();
    Host("GetMediaInfo: \"" + info.name + "\" " + FormatGuid(info.module) +
         (info.started ? ", started" : ", not started"));
    const HRESULT set = m_session->SetPort(static_cast<uint8_t>(m_options.com));
    Host("SetConfiguration(port " + std::to_string(m_options.com) + "): " + DescribeHResult(set));
    if (FAILED(set)) {
        Fail(kExitFailure, "SetConfiguration failed");
    }
    Host("GetConfiguration: port " + std::to_string(m_session->ConfiguredPort()));
    if (!m_portWatcher.Start()) {
        Fail(kExitFailure, "cannot start the thread that watches the port");
    }
}

void CDemo::FindPhone() {
    m_timeline.Heading("3. Initialize: the module opens the port, switches the phone into frame "
                       "mode and asks its identity");
    m_session->Initialize();
    Host("Initialize(media callback): " + DescribeHResult(S_OK));
    ExpectPort(true, kStepMs);
    try {
        ExpectDetection();
    } catch (const CommandError& error) {
        if (error.Code() != kExitFailure) {
            throw;
        }
        Fail(kExitFailure, std::string(error.what()) + "; " + m_detection->ReasonText());
    }
    for (const HostDevice& device : m_session->Devices()) {
        Host("GetDeviceList: " + DeviceText(device));
    }
}

void CDemo::ExchangeMessages() {
    m_timeline.Heading("4. A data stream: a short message and its echo");
    // This opens the stream, which then stays open for the long message and until PullCable closes
    // it.
    SendAndExpectEcho(kShortType,
                      Bytes(kGreeting, kGreeting + std::char_traits<char>::length(kGreeting)));
    m_timeline.Heading("5. A long message: " + std::to_string(kLongBodyBytes) +
                       " bytes in three fragments each way");
    const size_t phoneMark = m_phoneNext;
    const Bytes echo = SendAndExpectEcho(kLongType, CountingBody(kLongBodyBytes));
    m_phoneNext = phoneMark;
    // The phone took the message in before it answered, so the event may already be in the log by
    // now. The search begins at the phone's read position, not at the present moment, and still
    // finds it.
    ExpectPhone("the long message taken in as three fragments",
                PhoneMessage("in", "fragments", "3"), kStepMs);
    // IsEchoOf has already matched the echo's size to the message's, so the two header bytes are
    // there to read. If the first fragment is full, the field counts 122 (120 + 2), not 302.
    Say("the answer carries the header of its first frame: its length field " +
        FormatHex(echo.data() + kLengthFieldAt, kLengthFieldBytes) +
        " is that frame's (data bytes + 2), not the whole body's");
}

void CDemo::PullCable() {
    m_timeline.Heading("6. Cable pull: the phone's line hangs up");
    Say("vexphone < hangup");
    if (!m_phone.Command("hangup")) {
        Fail(kExitFailure, "cannot tell the phone to hang up");
    }
    ExpectPhone("the hang-up", PhoneEvent("hangup"), kStepMs);
    ExpectHost("NotifyClosed", IsStreamEvent(HostEventKind::StreamClosed, m_stream->Number()),
               kStepMs);
    // The tick of the close is kept so that PhoneComesBack can tell how long the module took to
    // open the port again.
    m_linkLostTick = ExpectPort(false, kStepMs).tick;
    // This wait continues after the NotifyClosed found above in the same log, so the module has to
    // report the closed stream before the removed device. In the other order the removal would be
    // skipped and the step would time out.
    ExpectHost("NotifyDeviceRemoved", IsHostEvent(HostEventKind::DeviceRemoved), kStepMs);
    // The result is shown but not judged. The send has to come before CloseStream, which destroys
    // the stream object.
    const HRESULT sent = m_stream->Send(BuildLinkMessage(kShortType, {}));
    Host("SendData on the dropped stream: " + DescribeHResult(sent));
    CloseStream();
}

void CDemo::PhoneComesBack() {
    m_timeline.Heading("7. The phone comes back; the module opens the port again after 5 s");
    // The read position is already past the first line-up and the hang-up, so this can match only
    // a line that came up afterwards.
    ExpectPhone("the phone's new line", PhoneEvent("line-up"), kStepMs);
    const PortChange reopened = ExpectPort(true, kReopenMs);
    // Unsigned subtraction stays right when the tick counter wraps: lost at 4294967000 and
    // reopened at 4704 gives 5000 ms, shown as "5.0 s".
    Say("the port was opened again " + SecondsText(reopened.tick - m_linkLostTick) +
        " after the link was lost");
    // Stores the device id of this new detection; since PullCable closed the old stream, the send
    // below opens a fresh one with that id.
    ExpectDetection();
    SendAndExpectEcho(kShortType,
                      Bytes(kGreeting, kGreeting + std::char_traits<char>::length(kGreeting)));
    CloseStream();
}

void CDemo::Stop() {
    m_timeline.Heading("8. Uninitialize and release");
    // The returned code is only printed. What decides the step are the three waits below: the
    // device removed, the phone back in AT mode and the port closed.
    const HRESULT stopped = m_session->Uninitialize();
    Host("Uninitialize: " + DescribeHResult(stopped));
    ExpectHost("NotifyDeviceRemoved", IsHostEvent(HostEventKind::DeviceRemoved), kStepMs);
    ExpectPhone("the frame mode exit message", PhoneEvent("mode", "mode", "at"), kStepMs);
    ExpectPort(false, kStepMs);
    // Read after Uninitialize but before Release, so the module must have let go of the media
    // callback by uninitializing, not merely by its object being destroyed.
    const ULONG held = m_session->CallbackReferencesHeld();
    const bool destroyed = m_session->Release();
    Host(std::string("Release(media object): ") +
         (destroyed ? "the last reference, the object is gone" : "other references remain"));
    if (!destroyed || held != 0) {
        Fail(kExitFailure, "the module kept " + std::to_string(held) +
                               " references to the media callback, or the media object lives on");
    }
    Host("the module holds no reference to the host's callbacks");
    m_session.reset();
    m_portWatcher.Stop();

    m_timeline.Heading("9. The phone quits");
    Say("vexphone < quit");
    const int status = m_phone.Stop(kPhoneStopMs);
    Say("vexphone ended with status " + std::to_string(status));
    if (status != 0) {
        Fail(kExitFailure, "the phone simulator ended with status " + std::to_string(status));
    }
    Say(m_options.home.empty() ? "the temporary store is removed"
                               : "the store " + m_store + " is kept");
    Say("every step happened, in " + SecondsText(m_timeline.Elapsed()));
}

// ---- shared parts of the steps ----

void CDemo::ExpectDetection() {
    // These six waits share the phone log, and each starts after the previous find, so the
    // exchange must happen in this order. Lines in between that match nothing are passed over.
    ExpectPhone("\"at&f\" at 19200 baud", PhoneEvent("at", "command", "reset"), kStepMs);
    ExpectPhone("\"at*zantaplsr\"", PhoneEvent("at", "command", "frame-mode"), kStepMs);
    ExpectPhone("frame mode", PhoneEvent("mode", "mode", "frame"), kStepMs);
    ExpectPhone("the probe", PhoneMessage("in", "handling", "probe"), kStepMs);
    ExpectPhone("the identity request", PhoneMessage("in", "handling", "identity"), kStepMs);
    ExpectPhone("the identity reply", PhoneMessage("out", "purpose", "identity-reply"), kStepMs);
    m_deviceId =
        ExpectHost("NotifyDeviceAdded", IsHostEvent(HostEventKind::DeviceAdded), kStepMs).device.id;
}

Bytes CDemo::SendAndExpectEcho(uint8_t type, const Bytes& body) {
    // Opened on first use and then reused; after CloseStream has reset it, the next message opens
    // a new stream to the current m_deviceId.
    if (!m_stream) {
        m_stream = m_session->OpenStream(m_deviceId);
        const MM_STREAM_INFO info = m_stream->Info();
        Host("OpenDataStream(device " + std::to_string(m_deviceId) +
             ") and RegisterDataCallback: stream " + std::to_string(m_stream->Number()) +
             ", GetStreamInfo: channel " + std::to_string(info.Channel) + ", device " +
             std::to_string(info.DeviceId));
    }
    const Bytes message = BuildLinkMessage(type, body);
    // Taken before Send, because the echo can be logged while Send is still waiting for
    // acknowledgements. With End() at 12, an echo stored at 12 during the call is still found.
    // Moving to the end also keeps earlier data from passing as this echo.
    const size_t mark = m_hostNext = m_hostLog.End();
    Host("SendData(" + std::to_string(message.size()) +
         " bytes): " + FormatHexShort(message, kShownBytes));
    const HRESULT sent = m_stream->Send(message);
    if (FAILED(sent)) {
        Fail(kExitFailure, "SendData failed: " + DescribeHResult(sent));
    }
    Host("SendData returned " + DescribeHResult(sent) + ": the phone acknowledged every fragment");
    m_hostNext = mark;
    const HostEvent echo =
        ExpectHost("the echo", IsStreamEvent(HostEventKind::Data, m_stream->Number()), kStepMs);
    // The first data that arrives on the stream after the mark has to be the echo; other data is
    // not skipped but fails the step.
    if (!IsEchoOf(echo.data, message)) {
        Fail(kExitFailure,
             "the answer is no echo of the message: " + FormatHexShort(echo.data, kShownBytes));
    }
    return echo.data;
}

void CDemo::CloseStream() {
    m_stream->Close();
    // Counted after Close but before the reset below, as the count is asked of the stream object
    // itself.
    const ULONG held = m_stream->CallbackReferencesHeld();
    Host("CloseStream and Release(stream): the module holds " + std::to_string(held) +
         " references to the data callback");
    m_stream.reset();
    if (held != 0) {
        Fail(kExitFailure, "the module kept a reference to the data callback");
    }
}

// ---- waiting for what a step expects ----

template <class Event>
Event CDemo::Expect(CEventLog<Event>& log, size_t& next, const std::string& what,
                    const EventLogMatch<Event>& match, uint32_t timeoutMs) {
    size_t at = 0;
    const std::optional<Event> found = log.WaitFor(match, next, timeoutMs, m_stop, &at);
    // Checked before the result, so a stop request ends the demo as interrupted even when the
    // event was found, and is not mistaken for a time-out.
    if (m_stop.IsRequested()) {
        Fail(kExitInterrupted, "interrupted");
    }
    if (!found) {
        Fail(kExitFailure,
             "step failed: " + what + " did not happen within " + SecondsText(timeoutMs));
    }
    // The next search starts behind this find, so one event cannot satisfy two expectations: a
    // match at position 4 moves next to 5.
    next = at + 1;
    return *found;
}

PhoneLine CDemo::ExpectPhone(const std::string& what, const EventLogMatch<PhoneLine>& match,
                             uint32_t timeoutMs) {
    PhoneLine found = Expect<PhoneLine>(
        m_phoneLog, m_phoneNext, what,
        [&match](const PhoneLine& line) {
            // The simulator's end also stops the wait, so its early exit fails the step at once
            // instead of after the full time-out. A match logged before the end still wins.
            return line.kind == PhoneLine::Kind::Ended || match(line);
        },
        timeoutMs);
    if (found.kind == PhoneLine::Kind::Ended) {
        Fail(kExitFailure, "step failed: the phone simulator ended before " + what);
    }
    return found;
}

HostEvent CDemo::ExpectHost(const std::string& what, const EventLogMatch<HostEvent>& match,
                            uint32_t timeoutMs) {
    return Expect(m_hostLog, m_hostNext, what, match, timeoutMs);
}

PortChange CDemo::ExpectPort(bool open, uint32_t timeoutMs) {
    // The event type is spelled out because a lambda must be converted to EventLogMatch, and the
    // compiler cannot deduce the type from it.
    return Expect<PortChange>(
        m_portLog, m_portNext, open ? "the port's open" : "the port's close",
        [open](const PortChange& change) { return change.open == open; }, timeoutMs);
}
