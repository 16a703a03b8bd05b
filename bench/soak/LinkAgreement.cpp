#include "bench/soak/LinkAgreement.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace soak {

namespace {

// What one end of the phone's line may swallow each way: a data frame (or its next try) and an
// answer that were on the wire when the line went. The side that wrote them has counted them,
// the other never had them whole. Nothing else may differ.
constexpr int64_t kFramesInFlightPerLineEnd = 2;

uint64_t Value(const LinkCounterValues& values, LinkCounter counter) {
    return values[static_cast<size_t>(counter)];
}

std::string Name(LinkCounter counter) {
    return LinkCounterName(counter);
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void Add(LinkCounterValues& total, const LinkCounterValues& values) {
    for (size_t i = 0; i < kLinkCounterCount; ++i) {
        total[i] += values[i];
    }
}

// The module wrote it (counted at the module), the phone read it whole: the module's count
// exceeds the phone's by what the ends of the line swallowed.
AgreementRow SentByModule(std::string moduleSide, uint64_t module, std::string phoneSide,
                          uint64_t phone, int64_t slack) {
    return {std::move(moduleSide), module, std::move(phoneSide), phone, 0, slack};
}

// The phone wrote it whole, the module read it: the other way round. Garbage the phone writes
// ends in the first half of a frame, which takes in the next frame's bytes as its second half:
// the next frame is lost, and the cut-off one may count as a damaged frame instead.
AgreementRow SentByPhone(std::string moduleSide, uint64_t module, std::string phoneSide,
                         uint64_t phone, int64_t lowest, int64_t highest) {
    return {std::move(moduleSide), module, std::move(phoneSide), phone, lowest, highest};
}

std::string Range(const AgreementRow& row) {
    return row.lowest == row.highest
               ? std::to_string(row.lowest)
               : std::to_string(row.lowest) + ".." + std::to_string(row.highest);
}

} // namespace

ModuleLinkCounts ReadModuleLinkCounts(const std::string& logPath, const std::string& portName) {
    ModuleLinkCounts counts;
    std::istringstream lines(ReadWhole(logPath));
    for (std::string line; std::getline(lines, line);) {
        LinkCounterReport logged;
        if (ParseLinkCountersLogLine(line, logged) && logged.port == portName) {
            Add(counts.total, logged.values);
            counts.lastClose = logged.values;
            ++counts.closes;
        }
    }
    counts.fileRead = ParseLinkCounterReport(ReadWhole(LinkCounterFilePath(portName)), counts.file);
    return counts;
}

bool AgreementRow::Holds() const {
    const auto difference = static_cast<int64_t>(module) - static_cast<int64_t>(phone);
    return difference >= lowest && difference <= highest;
}

std::vector<AgreementRow> CompareLinkCounts(const ModuleLinkCounts& module, const WireCounts& phone,
                                            uint64_t lineEnds) {
    const LinkCounterValues& m = module.total;
    const int64_t slack = kFramesInFlightPerLineEnd * static_cast<int64_t>(lineEnds);
    const auto cutOff = static_cast<int64_t>(phone.writtenGarbage);
    // The module checks no checksum on an answer: a damaged one (its acknowledged number
    // wrong) counts as an answer that came in, is taken for a wrong one, and the frame goes out
    // again unchanged. What it makes of a negative one with a wrong number is left open by a
    // margin of one each.
    const auto damagedNaks = static_cast<int64_t>(phone.writtenDamagedNaks);
    const uint64_t resentAfterWrongAck = std::min(phone.pcRetries, phone.writtenDamagedAcks);
    const uint64_t damaged =
        Value(m, LinkCounter::DamagedEvenChecksum) + Value(m, LinkCounter::DamagedOddChecksum);
    return {
        SentByModule(Name(LinkCounter::FramesSent), Value(m, LinkCounter::FramesSent),
                     "PC data frames read whole", phone.pcFrames, slack),
        SentByPhone(Name(LinkCounter::FramesReceived), Value(m, LinkCounter::FramesReceived),
                    "data frames written whole", phone.writtenData + phone.writtenDamagedData,
                    -slack - cutOff, cutOff),
        // The phone damages the checksum of the frames it is told to: each copy it wrote whole
        // is one damaged frame at the module.
        SentByPhone("damaged-even + damaged-odd", damaged, "damaged data frames written whole",
                    phone.writtenDamagedData, -slack, cutOff),
        SentByModule(Name(LinkCounter::AcksSent), Value(m, LinkCounter::AcksSent),
                     "PC acks read whole", phone.pcAcks, slack),
        SentByModule(Name(LinkCounter::NaksSent), Value(m, LinkCounter::NaksSent),
                     "PC naks read whole", phone.pcNaks, slack),
        SentByPhone(Name(LinkCounter::AcksReceived), Value(m, LinkCounter::AcksReceived),
                    "acks written whole, damaged too", phone.writtenAcks + phone.writtenDamagedAcks,
                    -slack - cutOff, 0),
        SentByPhone(Name(LinkCounter::NaksReceived), Value(m, LinkCounter::NaksReceived),
                    "naks written whole", phone.writtenNaks, -slack - cutOff, damagedNaks),
        // A try onto a line that has just gone is counted at the module and seen by nobody. The
        // frames sent again after a damaged ack are no time-out's.
        {Name(LinkCounter::RetriesAfterTimeout), Value(m, LinkCounter::RetriesAfterTimeout),
         "PC frames read again unchanged - damaged acks", phone.pcRetries - resentAfterWrongAck,
         -damagedNaks, slack + damagedNaks},
        SentByModule(Name(LinkCounter::Restarts), Value(m, LinkCounter::Restarts),
                     "PC restarts with 0x60 read", phone.pcRestarts, slack),
        // Every hang-up comes while the port is open: the module hears each one.
        {Name(LinkCounter::HangUps), Value(m, LinkCounter::HangUps), "hang-ups", phone.hangups, 0,
         0},
    };
}

std::vector<std::string> PrintLinkAgreement(const ModuleLinkCounts& module,
                                            const std::vector<AgreementRow>& rows) {
    std::vector<std::string> disagreements;
    std::printf("  link counters, module (summed over %zu closes of the port) against the "
                "phone's report:\n",
                module.closes);
    std::printf("    %-28s %10s   %-46s %10s %14s  %s\n", "module", "", "phone", "", "module-phone",
                "verdict");
    for (const AgreementRow& row : rows) {
        const int64_t difference =
            static_cast<int64_t>(row.module) - static_cast<int64_t>(row.phone);
        std::printf("    %-28s %10" PRIu64 "   %-46s %10" PRIu64 " %5" PRId64 " in %-6s  %s\n",
                    row.moduleSide.c_str(), row.module, row.phoneSide.c_str(), row.phone,
                    difference, Range(row).c_str(), row.Holds() ? "agree" : "DISAGREE");
        if (!row.Holds()) {
            disagreements.push_back("link counters: " + row.moduleSide + " " +
                                    std::to_string(row.module) + " against the phone's " +
                                    row.phoneSide + " " + std::to_string(row.phone) +
                                    ", allowed module-phone " + Range(row));
        }
    }
    std::string others;
    for (const LinkCounter counter :
         {LinkCounter::BytesSent, LinkCounter::BytesReceived, LinkCounter::RepeatsRefused,
          LinkCounter::RepeatsTaken, LinkCounter::GarbageBytesSkipped,
          LinkCounter::DroppedQueueFull, LinkCounter::DroppedUnfinished}) {
        others += (others.empty() ? "" : ", ") + Name(counter) + " " +
                  std::to_string(Value(module.total, counter));
    }
    std::printf("    module's other counters: %s\n", others.c_str());
    if (module.closes == 0) {
        disagreements.push_back("link counters: the log has no counts of a close of the port");
    }
    if (!module.fileRead || module.file.open || module.file.values != module.lastClose) {
        disagreements.push_back("link counters: the counter file is missing, still open or "
                                "differs from the counts logged at the last close");
    }
    std::printf("    counter file: %s; verdict: %s\n",
                !module.fileRead   ? "missing"
                : module.file.open ? "still open"
                : module.file.values == module.lastClose
                    ? "closed, equal to the last close's counts"
                    : "closed, DIFFERENT from the last close",
                disagreements.empty() ? "both sides agree" : "the sides DISAGREE");
    return disagreements;
}

} // namespace soak
