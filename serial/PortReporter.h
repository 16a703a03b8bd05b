// The background writer of one open port: it writes the wire trace to its file and the link
// counters to the port's counter file of the store, so that neither the disk nor the store's
// atomic replacement ever holds up a read or write of the link. The port starts it at open
// when there is something to report and stops and joins it at close, before the device closes
// (so the device's exclusive use also keeps two writers of one counter file apart).
#pragma once

#include "platform/Event.h"
#include "platform/SystemFailure.h"
#include "platform/Thread.h"
#include "serial/LinkCounters.h"
#include "serial/WireTrace.h"

#include <cstdint>
#include <string>

struct LinkCounterReport;

class CPortReporter {
public:
    // How often the counter file is brought up to date while counts change, and how soon a
    // trace record reaches its file.
    static constexpr uint32_t kCounterPeriodMs = 1000;
    static constexpr uint32_t kTracePeriodMs = 50;

    CPortReporter() = default;
    CPortReporter(const CPortReporter&) = delete;
    CPortReporter& operator=(const CPortReporter&) = delete;
    ~CPortReporter();

    // Starts the writer for port name "COMn" with the counters and the trace, either of them
    // null when there is none; both must outlive Stop. False when the thread cannot start.
    bool Start(const std::string& portName, const CLinkCounters* counters, CWireTrace* trace);
    // Writes what is left (the trace, the counters with the port closed) and joins the writer.
    void Stop();
    bool IsRunning() const { return m_thread.IsRunning(); }

private:
    void Run();
    void RunWithTrace();
    void RunCountersOnly();
    bool WriteTrace();
    void LogTrace(const std::string& what) const;
    bool WriteCounters(bool open);
    bool StoreCounterFile(const LinkCounterReport& report, SystemFailure& failure) const;
    void LogRefusal(const SystemFailure& failure);

    CThread m_thread;
    CEvent m_stopEvent;
    // Set by the counters at their first change after the writer asked (see SignalNextChange).
    CEvent m_changedEvent;
    // Set by Start before the thread runs, read by the thread.
    std::string m_portName;
    std::string m_counterFile;
    const CLinkCounters* m_counters = nullptr;
    CWireTrace* m_trace = nullptr;
    // The writer's: what the counter file holds.
    LinkCounterValues m_written{};
    bool m_writtenOnce = false;
    bool m_refusalLogged = false;
    bool m_traceRefusalLogged = false;
};
