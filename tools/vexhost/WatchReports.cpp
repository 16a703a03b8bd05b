#include "tools/vexhost/WatchReports.h"

#include "platform/EnvironmentText.h"
#include "platform/ProcessInfo.h"
#include "platform/StorePath.h"
#include "platform/Tick.h"
#include "tools/platform/Descriptor.h"
#include "tools/platform/Environment.h"
#include "tools/platform/PrivateFile.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/JsonText.h"
#include "tools/vexhost/LinkCountersText.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr const char* kStoreLogFolder = "/log";
constexpr const char* kOwnTracePrefix = "vexhost-trace-";
constexpr const char* kOwnTraceSuffix = ".txt";

// Each decoded line marked as the trace's among the events.
std::string MarkedAsTrace(const std::string& decoded) {
    std::string out;
    size_t start = 0;
    // Only text ended by a newline is copied: "a\nb\n" gives two marked lines, while an unended
    // tail would be left out.
    for (size_t end; (end = decoded.find('\n', start)) != std::string::npos; start = end + 1) {
        out += "trace " + decoded.substr(start, end - start + 1);
    }
    return out;
}

// The counters as watch --json prints them: a line of the time and the event first.
std::string CountersJson(const std::string& when, unsigned port) {
    CJsonObject json;
    json.AddText("time", when).AddText("event", "link-counters");
    AddLinkCountersJson(json, port);
    return json.Json() + "\n";
}

} // namespace

CCounterPrinter::CCounterPrinter(uint32_t periodMs, bool json)
    : m_periodMs(periodMs), m_last(GetTickCount()), m_json(json) {}

uint32_t CCounterPrinter::Slice(uint32_t wanted) const {
    // Without this case a period of 0 would look due at once, and the slice would be 0.
    if (m_periodMs == 0) {
        return wanted;
    }
    // Unsigned subtraction stays right when the tick count wraps. With a period of 1000 and 300 ms
    // gone, a wanted 5000 becomes 700; with 1200 gone it becomes 0.
    const uint32_t since = GetTickCount() - m_last;
    return std::min(wanted, since >= m_periodMs ? 0 : m_periodMs - since);
}

void CCounterPrinter::PrintWhenDue(unsigned port) {
    if (m_periodMs != 0 && GetTickCount() - m_last >= m_periodMs) {
        Print(port);
    }
}

void CCounterPrinter::Print(unsigned port) {
    // A print on request restarts the period too, and a late one is not made up for by extra
    // prints.
    m_last = GetTickCount();
    const std::string when = LocalTimestamp();
    WriteAll(kStandardOutput,
             m_json ? CountersJson(when, port) : when + "  " + DescribeLinkCounters(port));
}

namespace {

// The trace of this run only: a new file under a name nobody can guess, in the store's log
// folder (its user's alone), else in this user's folder for temporary files.
std::string CreateOwnTraceFile() {
    std::vector<std::string> folders = TemporaryFolders();
    const std::string log = VexHomeDirectory() + kStoreLogFolder;
    if (EnsureDirectory(log)) {
        folders.insert(folders.begin(), log);
    }
    for (const std::string& folder : folders) {
        std::string path = CreateUniqueFile(folder, kOwnTracePrefix, kOwnTraceSuffix);
        if (!path.empty()) {
            return path;
        }
    }
    Fail(kExitFailure, "cannot make a file for the trace in the store's log folder or a "
                       "temporary folder");
}

} // namespace

CWatchTrace::CWatchTrace(bool wanted) {
    if (!wanted) {
        return;
    }
    std::string path = EnvironmentText("VEX_TRACE");
    if (path.empty()) {
        path = CreateOwnTraceFile();
        SetEnvironmentValue("VEX_TRACE", path);
        m_temporary = path;
    }
    m_follower.emplace(path);
    m_path = path;
}

CWatchTrace::~CWatchTrace() {
    if (!m_temporary.empty()) {
        std::error_code ignored;
        // The error_code form does not throw when the file is missing or held open, which matters
        // in a destructor.
        std::filesystem::remove(m_temporary, ignored);
        std::filesystem::remove(m_temporary + ".1", ignored);
    }
}

uint32_t CWatchTrace::Slice(uint32_t wanted) const {
    return m_follower ? std::min(wanted, kPollMs) : wanted;
}

void CWatchTrace::Show() {
    if (m_follower) {
        WriteAll(kStandardOutput, MarkedAsTrace(m_follower->Poll()));
    }
}
