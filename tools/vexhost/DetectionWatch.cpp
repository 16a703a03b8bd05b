#include "tools/vexhost/DetectionWatch.h"

#include "tools/platform/TerminalText.h"
#include "tools/vexhost/ComPorts.h"
#include "tools/vexhost/PortAdvice.h"
#include <algorithm>
#include <chrono>

const char* const kTryPortsAdvice = "try 'vexhost ports'";
const char* const kCheckCableAdvice = "check the cable and that the phone is on";
const char* const kCheckPhoneAdvice = "check that the phone is on and that the cable reaches it";
const char* const kPowerCycleAdvice = "switch the phone off and on, then try again";

namespace {

// How often a wait for the open's outcome looks at the stop request.
constexpr uint32_t kStopLookMs = 100;

// What a failed open tells the person.
struct OpenProblemText {
    OpenProblem problem;
    const char* why;
    const char* next;
};
const OpenProblemText kOpenProblemTexts[] = {
    {OpenProblem::Missing, "the port's device is missing", kTryPortsAdvice},
    {OpenProblem::Busy, "the port is busy, held by another program",
     "close the program holding the port"},
    {OpenProblem::Denied, "this user may not open the port's device",
     "ask for access to the port's device"},
    {OpenProblem::Refused, "the network serial server refused the connection",
     "check that the server runs and serves this port"},
    {OpenProblem::Unreachable, "the network serial server cannot be reached",
     "check the address and the network"},
    {OpenProblem::Silent, "the network serial server never answered the line settings",
     "check that the server speaks the COM port control option (RFC 2217)"},
    {OpenProblem::BadAddress, "the address is bad",
     "map the port again: vexhost map N rfc2217://HOST:PORT"},
    {OpenProblem::Other, "the open failed", kTryPortsAdvice},
};

// What a try that opened the port and ended at a step tells the person.
constexpr const char* kWaitLonger = "give it more time with --wait";

const char* StepText(DetectionStep step) {
    switch (step) {
    case DetectionStep::Opened:
        return "opened";
    case DetectionStep::OpenFailed:
        return "open failed";
    case DetectionStep::CtsOff:
        return "CTS off";
    case DetectionStep::CtsOn:
        return "CTS on";
    case DetectionStep::AtSent:
        return "AT command sent";
    case DetectionStep::AtAnswered:
        return "the phone answered OK";
    case DetectionStep::AtUnanswered:
        return "no answer to the AT command";
    case DetectionStep::FrameMode:
        return "frame mode";
    case DetectionStep::FrameModeRefused:
        return "the phone did not take frame mode";
    case DetectionStep::IdentityAsked:
        return "identity asked";
    case DetectionStep::Identified:
        return "identity";
    case DetectionStep::IdentityMissing:
        return "no identity";
    case DetectionStep::Count:
        break;
    }
    return "?";
}

bool BeginsTry(const DetectionNote& note) {
    return note.step == DetectionStep::Opened || note.step == DetectionStep::OpenFailed;
}

const OpenProblemText& TextOf(OpenProblem problem) {
    for (const OpenProblemText& text : kOpenProblemTexts) {
        if (text.problem == problem) {
            return text;
        }
    }
    return kOpenProblemTexts[static_cast<size_t>(OpenProblem::Other)];
}

// The reason of a try that opened the port; notes[from] is its Opened note.
NoPhoneReason OpenedTryReason(const std::vector<DetectionNote>& notes, size_t from) {
    const bool unanswered =
        std::any_of(notes.begin() + static_cast<std::ptrdiff_t>(from), notes.end(),
                    [](const DetectionNote& n) { return n.step == DetectionStep::AtUnanswered; });
    const DetectionNote& last = notes.back();
    switch (last.step) {
    case DetectionStep::CtsOff:
        return {kExitFailure, "CTS stayed off", kCheckCableAdvice};
    case DetectionStep::AtUnanswered:
        // The module goes on as for a phone left in frame mode; that takes half a minute.
        return {kExitFailure,
                "CTS rose but the phone did not answer the AT commands (the module was still "
                "trying frame mode)",
                kCheckPhoneAdvice};
    case DetectionStep::FrameModeRefused:
        if (unanswered) {
            return {kExitFailure, "CTS rose but the phone did not answer the AT commands",
                    kCheckPhoneAdvice};
        }
        return {kExitFailure, "the phone answered but did not switch to frame mode",
                kPowerCycleAdvice};
    case DetectionStep::IdentityMissing:
        return {kExitFailure,
                "the phone switched to frame mode but gave no identity (" +
                    TerminalText(last.detail) + ")",
                kPowerCycleAdvice};
    case DetectionStep::Identified:
        return {kExitFailure,
                "the phone gave its identity \"" + TerminalText(last.detail) +
                    "\", but no device was reported in time",
                kWaitLonger};
    default:
        return {kExitFailure,
                std::string("the module was still at the step '") + StepText(last.step) + "'",
                kWaitLonger};
    }
}

} // namespace

// The system's word on the device is added: who holds a busy one, the group of one this user
// may not open.
NoPhoneReason ExplainOpenFailure(const DetectionNote& failed, const std::string& device) {
    NoPhoneReason reason{kExitPort, OpenProblemWhy(failed.problem),
                         OpenProblemNext(failed.problem)};
    if (failed.problem == OpenProblem::Busy) {
        reason.why += PortHolderText(device);
        reason.next = PortHolderAdvice(device);
    } else if (failed.problem == OpenProblem::Denied) {
        reason.next = DeniedAdvice(device);
    }
    reason.why += " (" + TerminalText(failed.detail) + ")";
    return reason;
}

const char* OpenProblemWhy(OpenProblem problem) {
    return TextOf(problem).why;
}

const char* OpenProblemNext(OpenProblem problem) {
    return TextOf(problem).next;
}

std::string DescribeNote(const DetectionNote& note) {
    std::string text = StepText(note.step);
    if (note.step == DetectionStep::OpenFailed) {
        text += std::string(" (") + OpenProblemName(note.problem) + ")";
    }
    return note.detail.empty() ? text : text + ": " + TerminalText(note.detail);
}

NoPhoneReason ReasonOfNotes(unsigned port, const std::vector<DetectionNote>& notes) {
    const auto begin = std::find_if(notes.rbegin(), notes.rend(), BeginsTry);
    if (begin == notes.rend()) {
        return {kExitFailure, "the module had not opened COM" + std::to_string(port) + " yet",
                kWaitLonger};
    }
    if (begin->step == DetectionStep::OpenFailed) {
        return ExplainOpenFailure(*begin, DevicePathOf(port));
    }
    return OpenedTryReason(notes, static_cast<size_t>(notes.rend() - begin) - 1);
}

CDetectionWatch::CDetectionWatch(unsigned port)
    : m_port(port), m_portName("COM" + std::to_string(port)) {
    SetLogReader(this);
}

CDetectionWatch::~CDetectionWatch() {
    SetLogReader(nullptr);
}

bool CDetectionWatch::OnLogLine(const std::string& line) {
    DetectionNote note;
    if (!ParseDetectionLogLine(line, note) || note.port != m_portName) {
        return false;
    }
    if (IsVerbose()) {
        Progress("vexhost: step: " + m_portName + ": " + DescribeNote(note));
    }
    {
        CAutoLock lock(&m_lock);
        m_notes.push_back(note);
    }
    m_added.Set();
    return IsVerbose();
}

bool CDetectionWatch::WaitForOpenOutcome(uint32_t limitMs, const CStopRequest& stop) {
    size_t next = 0;
    return WaitForStep(next, {DetectionStep::Opened, DetectionStep::OpenFailed}, limitMs, stop)
        .has_value();
}

std::optional<DetectionNote>
CDetectionWatch::WaitForStep(size_t& next, std::initializer_list<DetectionStep> steps,
                             uint32_t limitMs, const CStopRequest& stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        m_added.Reset();
        const std::vector<DetectionNote> notes = Notes();
        for (; next < notes.size(); ++next) {
            if (std::find(steps.begin(), steps.end(), notes[next].step) != steps.end()) {
                return notes[next++];
            }
        }
        if (stop.IsRequested() || std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        WaitForEvent(m_added, kStopLookMs);
    }
}

std::vector<DetectionNote> CDetectionWatch::Notes() const {
    CAutoLock lock(&m_lock);
    return m_notes;
}

bool CDetectionWatch::SawOpen() const {
    const std::vector<DetectionNote> notes = Notes();
    return std::any_of(notes.begin(), notes.end(), BeginsTry);
}

NoPhoneReason CDetectionWatch::Reason() const {
    return ReasonOfNotes(m_port, Notes());
}

std::string CDetectionWatch::ReasonText() const {
    const NoPhoneReason reason = Reason();
    return m_portName + ": no phone: " + reason.why + "; " + reason.next;
}
