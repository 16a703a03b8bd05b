// What watch shows beside the host's events: the port's link counters, now and then and at the
// end, and the port's wire trace, decoded as it is written.
#pragma once

#include "tools/vexhost/TraceFollower.h"

#include <cstdint>
#include <optional>
#include <string>

// Prints the port's link counters every period (0: never) and on request: as text, or as one
// JSON object a line ("event":"link-counters") for scripts.
class CCounterPrinter {
public:
    CCounterPrinter(uint32_t periodMs, bool json);

    // The longest wait that still prints on time.
    uint32_t Slice(uint32_t wanted) const;
    void PrintWhenDue(unsigned port);
    void Print(unsigned port);

private:
    uint32_t m_periodMs;
    uint32_t m_last;
    bool m_json;
};

// The live wire trace: the module traces to the file VEX_TRACE names, which watch sets to a
// temporary file of its own when the user named none (before the module is loaded), and
// removes at its end.
class CWatchTrace {
public:
    // How often the trace file is looked at.
    static constexpr uint32_t kPollMs = 100;

    explicit CWatchTrace(bool wanted);
    CWatchTrace(const CWatchTrace&) = delete;
    CWatchTrace& operator=(const CWatchTrace&) = delete;
    ~CWatchTrace();

    // The longest wait that still shows the trace promptly.
    uint32_t Slice(uint32_t wanted) const;
    // Prints what was added to the trace since the last call.
    void Show();

private:
    std::optional<CTraceFollower> m_follower;
    std::string m_temporary;
};
