#include "tools/vexhost/LinkCountersText.h"

#include "platform/FileIo.h"
#include "platform/ProcessInfo.h"
#include "serial/LinkCounterReport.h"
#include "tools/vexhost/ComPorts.h"
#include "tools/vexhost/JsonText.h"

#include <algorithm>
#include <filesystem>

namespace {

constexpr size_t kMaxCounterFileBytes = 64 * 1024;
constexpr size_t kCountersPerLine = 3;
constexpr size_t kCounterColumn = 30;

std::string PortName(unsigned port) {
    return "COM" + std::to_string(port);
}

std::string CounterLines(const LinkCounterValues& values) {
    std::string text;
    for (size_t i = 0; i < kLinkCounterCount; ++i) {
        std::string cell = std::string(LinkCounterName(static_cast<LinkCounter>(i))) + " " +
                           std::to_string(values[i]);
        // The last counter ends its line even when the row is not full: with 7 counters, i = 6
        // would be alone in the third row and still get its newline.
        const bool lineEnd = (i + 1) % kCountersPerLine == 0 || i + 1 == kLinkCounterCount;
        if (!lineEnd) {
            // Pads to the column width, or by one space when the cell is already 30 characters or
            // longer; without the max, resize would cut such a cell short.
            cell.resize(std::max(kCounterColumn, cell.size() + 1), ' ');
        }
        text += (i % kCountersPerLine == 0 ? "  " : "") + cell + (lineEnd ? "\n" : "");
    }
    return text;
}

} // namespace

LinkCountersRead ReadLinkCounters(unsigned port, LinkCounterReport& report) {
    std::string content;
    FileStamp stamp;
    const FileReadResult read =
        ReadFileBounded(LinkCounterFilePath(PortName(port)), kMaxCounterFileBytes, content, stamp);
    if (read == FileReadResult::Missing) {
        return LinkCountersRead::Missing;
    }
    // Parsing is tried only on a file that was read whole. Any other result than Missing or Whole
    // counts as unreadable, as does content that does not parse.
    return read == FileReadResult::Whole && ParseLinkCounterReport(content, report)
               ? LinkCountersRead::Read
               : LinkCountersRead::Unreadable;
}

namespace {

// Whether the port is open, and in which process; a file that says open while that process is
// gone is stale.
std::string StateText(const LinkCounterReport& report) {
    if (!report.open) {
        return " (closed)";
    }
    if (report.pid == 0 || report.pid == CurrentProcessId()) {
        return " (open)";
    }
    const std::string pid = std::to_string(report.pid);
    return ProcessIsAlive(report.pid)
               ? " (open in process " + pid + ")"
               : " (stale: process " + pid + " had it open and ended without closing it)";
}

} // namespace

std::string DescribeLinkCounters(unsigned port) {
    LinkCounterReport report;
    switch (ReadLinkCounters(port, report)) {
    case LinkCountersRead::Missing:
        return PortName(port) + ": no link counters (the port has not been open)\n";
    case LinkCountersRead::Unreadable:
        return PortName(port) + ": the counter file " + LinkCounterFilePath(PortName(port)) +
               " cannot be read\n";
    case LinkCountersRead::Read:
        break;
    }
    return PortName(port) + StateText(report) + ", link counters:\n" + CounterLines(report.values);
}

void AddLinkCountersJson(CJsonObject& json, unsigned port) {
    json.AddNumber("port", port);
    LinkCounterReport report;
    if (ReadLinkCounters(port, report) != LinkCountersRead::Read) {
        json.AddNull("counters");
        return;
    }
    CJsonObject counters;
    for (size_t i = 0; i < kLinkCounterCount; ++i) {
        counters.AddNumber(LinkCounterName(static_cast<LinkCounter>(i)),
                           static_cast<int64_t>(report.values[i]));
    }
    json.AddText("state", report.open ? "open" : "closed").AddObject("counters", counters);
}

std::vector<unsigned> PortsWithLinkCounters() {
    std::vector<unsigned> ports;
    for (unsigned port = kMinComPort; port <= kMaxComPort; ++port) {
        std::error_code ignored;
        // With an error_code the check does not throw; a path that cannot be examined counts as
        // having no file, and the scan goes on.
        if (std::filesystem::exists(LinkCounterFilePath(PortName(port)), ignored)) {
            ports.push_back(port);
        }
    }
    return ports;
}
