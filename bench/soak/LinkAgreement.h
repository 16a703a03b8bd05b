// The two sides' own counts of one soak run, held against each other: the module's link counters
// (what it logged each time the port closed, summed, and the counter file it left) and the phone
// simulator's report of what it read, wrote whole and injected. Where a count on one side is the
// other side's count seen from across the wire, the two must agree, apart from what the end of a
// line may legitimately swallow (see CompareLinkCounts).
#pragma once

#include "bench/soak/PhoneWire.h"
#include "serial/LinkCounterReport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace soak {

// The module's counts over the whole run. The counts start from zero at each open of the port,
// and each close writes them to the log, so the run's total is the sum of the logged lines.
struct ModuleLinkCounts {
    LinkCounterValues total{};
    LinkCounterValues lastClose{}; // the counts of the last close
    size_t closes = 0;             // log lines, one for each close of the port
    LinkCounterReport file;        // the counter file as the module left it
    bool fileRead = false;
};

// Reads the counts of portName ("COMn") from the store's log at logPath and its counter file.
ModuleLinkCounts ReadModuleLinkCounts(const std::string& logPath, const std::string& portName);

// One count held against the other side's: the module's minus the phone's must lie within
// [lowest, highest].
struct AgreementRow {
    std::string moduleSide;
    uint64_t module = 0;
    std::string phoneSide;
    uint64_t phone = 0;
    int64_t lowest = 0;
    int64_t highest = 0;

    bool Holds() const;
};

// The rows of a run with lineEnds ends of the phone's line (hang-ups and the end of the run).
std::vector<AgreementRow> CompareLinkCounts(const ModuleLinkCounts& module, const WireCounts& phone,
                                            uint64_t lineEnds);

// Prints the table of both sides and the verdict; the texts of what does not agree.
std::vector<std::string> PrintLinkAgreement(const ModuleLinkCounts& module,
                                            const std::vector<AgreementRow>& rows);

} // namespace soak
