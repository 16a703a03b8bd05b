// The link counters of a COM port as the module leaves them in the store (see
// serial/LinkCounterReport.h), as text for a person and as the JSON of --json.
#pragma once

#include "serial/LinkCounterReport.h"

#include <string>
#include <vector>

class CJsonObject;

enum class LinkCountersRead { Read, Missing, Unreadable };

// The counter file of a COM port, parsed.
LinkCountersRead ReadLinkCounters(unsigned port, LinkCounterReport& report);

// "COM5 (open): frames-sent 12, ..." with every counter, or a line saying that the port has no
// counters yet.
std::string DescribeLinkCounters(unsigned port);
// Adds the port's counters to an object of --json: "port", then "state" ("open" or "closed") and
// "counters" with each counter by name, or only "counters": null when the port has none to read.
void AddLinkCountersJson(CJsonObject& json, unsigned port);
// The ports that have a counter file, in order.
std::vector<unsigned> PortsWithLinkCounters();
