// The steps of finding a phone on a port, as the module logs them while it goes: one log line
// a step, "COM9 detection: STEP[ PROBLEM][: DETAIL]", so that a person reading the log, and a
// host program that watches the log of its own run, can tell where the phone was lost. The
// steps of one try follow each other; a port that opens again, or CTS that rises again, begins
// the next try.
#pragma once

#include "platform/LineDevice.h"

#include <cstdint>
#include <string>

enum class DetectionStep : uint8_t {
    Opened,           // detail: the device, and where a mapping leads
    OpenFailed,       // with the problem; detail: what the system or the server said
    CtsOff,           // the phone's CTS is off: the mode switch waits for it to rise
    CtsOn,            //
    AtSent,           // the reset command is on the line
    AtAnswered,       // ... and the phone said OK
    AtUnanswered,     // ... and the phone said nothing in time
    FrameMode,        // the probe was acknowledged
    FrameModeRefused, // the probe was not acknowledged, twice
    IdentityAsked,    //
    Identified,       // detail: the identity text
    IdentityMissing,  // detail: what came instead
    Count,
};

struct DetectionNote {
    std::string port; // "COM9"
    DetectionStep step = DetectionStep::Opened;
    OpenProblem problem = OpenProblem::Other; // OpenFailed only
    std::string detail;
};

// The note as the module logs it, its detail in printable ASCII (serial/PrintableText.h).
std::string DetectionLogText(const DetectionNote& note);
// The note of a log line that holds one, also after the log's own prefix ("... VexRSMM: COM9
// detection: cts off"); false for any other line.
bool ParseDetectionLogLine(const std::string& line, DetectionNote& note);

const char* DetectionStepName(DetectionStep step);
const char* OpenProblemName(OpenProblem problem);
