// The link counters of a COM port as the module leaves them in the store (see
// serial/LinkCounterReport.h), as text for a person.
#pragma once

#include <string>
#include <vector>

// "COM5 (open): frames-sent 12, ..." with every counter, or a line saying that the port has no
// counters yet.
std::string DescribeLinkCounters(unsigned port);
// The ports that have a counter file, in order.
std::vector<unsigned> PortsWithLinkCounters();
