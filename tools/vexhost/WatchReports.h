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

// The live wire trace: the module traces to the file VEX_TRACE names, which watch sets to a new
// file of its own when the user named none (before the module is loaded), and removes at its
// end. That file is made under a name nobody can guess, in the store's log folder, else in
// $XDG_RUNTIME_DIR, else in $TMPDIR (on Windows %TEMP%).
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
    // The trace file, empty when there is no trace; whether it is watch's own, removed at the end.
    const std::string& Path() const { return m_path; }
    bool IsOwn() const { return !m_temporary.empty(); }

private:
    std::optional<CTraceFollower> m_follower;
    std::string m_path;
    std::string m_temporary;
};
