// The phone simulator's report as the demo reads it: one flat JSON object a line ("t", "event"
// and the event's fields), and a sentence for each event a reader of the timeline wants to see.
#pragma once

#include "tools/vexphone/ReportLine.h"

#include <string>

// How the timeline shows an event.
struct PhoneEventText {
    std::string source; // "line" for what crosses the wire, "phone" for the phone's own state
    std::string text;   // empty: the event is not shown
};

PhoneEventText DescribePhoneEvent(const CReportLine& event);
