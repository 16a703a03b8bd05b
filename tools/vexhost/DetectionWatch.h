// What the module did to find a phone on the host's port in this run, as it logs each step
// (see serial/DetectionLog.h): the host watches the toolkit's log while the module runs, shows
// the steps as they come with -v, and when no phone came says why, from the last try.
#pragma once

#include "com/CAutoLock.h"
#include "platform/CriticalSection.h"
#include "platform/Event.h"
#include "serial/DetectionLog.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/StopRequest.h"
#include "tools/vexhost/Terminal.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

// Why there is no phone: kExitPort for a port problem, kExitFailure for a working port with
// no phone, and what the person can do about it.
struct NoPhoneReason {
    ExitCode code = kExitFailure;
    std::string why;  // "CTS stayed off"
    std::string next; // "check the cable and that the phone is on"
};

// What a port that did not open with problem tells the person, and what to do about it.
const char* OpenProblemWhy(OpenProblem problem);
const char* OpenProblemNext(OpenProblem problem);
// Why a port did not open, as the module logged it, with what the system knows of its device.
NoPhoneReason ExplainOpenFailure(const DetectionNote& failed, const std::string& device);

// The longest from the module's start to the outcome of its first open of a port: half a
// second to the open, then a network port's connection and its line settings, five seconds
// each, and a margin.
constexpr uint32_t kModuleOpenLimitMs = 12000;

// What to do next, as the reasons and the doctor say it.
extern const char* const kTryPortsAdvice;
extern const char* const kCheckCableAdvice;
extern const char* const kCheckPhoneAdvice;
extern const char* const kPowerCycleAdvice;

// The reason for the steps of one run on port, oldest first.
NoPhoneReason ReasonOfNotes(unsigned port, const std::vector<DetectionNote>& notes);
// A step as a person reads it: "CTS on", "AT command sent".
std::string DescribeNote(const DetectionNote& note);

class CDetectionWatch final : public CLogReader {
public:
    // Watches the log for the steps of COM port from now until it is destroyed.
    explicit CDetectionWatch(unsigned port);
    CDetectionWatch(const CDetectionWatch&) = delete;
    CDetectionWatch& operator=(const CDetectionWatch&) = delete;
    ~CDetectionWatch();

    // Waits up to limitMs, or until stop, for the outcome of the module's first open of the
    // port (a network port can take several seconds to connect and set up); true when it came.
    bool WaitForOpenOutcome(uint32_t limitMs, const CStopRequest& stop);
    // The first note at position next or later whose step is one of steps, waiting up to
    // limitMs or until stop; next moves past it. Nothing on time-out or stop.
    std::optional<DetectionNote> WaitForStep(size_t& next,
                                             std::initializer_list<DetectionStep> steps,
                                             uint32_t limitMs, const CStopRequest& stop);
    std::vector<DetectionNote> Notes() const;
    NoPhoneReason Reason() const;
    // "no phone on COM9: <why>; <next>" for the end of a command.
    std::string ReasonText() const;
    bool SawOpen() const;

private:
    bool OnLogLine(const std::string& line) override;

    const unsigned m_port;
    const std::string m_portName;
    // Guards the notes: the module's threads add them, the command's thread reads them.
    mutable CComCriticalSection m_lock;
    std::vector<DetectionNote> m_notes VEX_GUARDED_BY(m_lock);
    CEvent m_added; // set when a note came in; reset by the waiting thread before it looks
};
