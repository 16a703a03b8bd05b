#include "serial/PortReporter.h"

#include "module/base/ModuleInfo.h"
#include "platform/FileIo.h"
#include "platform/ProcessInfo.h"
#include "platform/StorePath.h"
#include "platform/SystemFailure.h"
#include "platform/Tick.h"
#include "serial/LinkCounterReport.h"

CPortReporter::~CPortReporter() {
    Stop();
}

bool CPortReporter::Start(const std::string& portName, const CLinkCounters* counters,
                          CWireTrace* trace) {
    Stop();
    m_portName = portName;
    m_counterFile = counters != nullptr ? LinkCounterFilePath(portName) : std::string();
    m_counters = m_counterFile.empty() ? nullptr : counters;
    m_trace = trace;
    m_writtenOnce = false;
    m_refusalLogged = false;
    m_traceRefusalLogged = false;
    m_stopEvent.Reset();
    m_changedEvent.Reset();
    return m_thread.Start([this] { Run(); });
}

void CPortReporter::Stop() {
    if (!m_thread.IsRunning()) {
        return;
    }
    m_stopEvent.Set();
    m_thread.Join(INFINITE);
    m_counters = nullptr;
    m_trace = nullptr;
}

void CPortReporter::Run() {
    if (m_trace != nullptr) {
        RunWithTrace();
    } else {
        RunCountersOnly();
    }
    WriteCounters(false);
}

// The trace's records reach their file promptly; the counters go with them once a second. A
// trace that ends leaves the counters to go on alone.
void CPortReporter::RunWithTrace() {
    uint32_t lastCounterWrite = GetTickCount() - kCounterPeriodMs;
    while (!WaitForEvent(m_stopEvent, kTracePeriodMs)) {
        if (!WriteTrace()) {
            RunCountersOnly();
            return;
        }
        const uint32_t now = GetTickCount();
        if (now - lastCounterWrite >= kCounterPeriodMs) {
            WriteCounters(true);
            lastCounterWrite = now;
        }
    }
    WriteTrace();
}

// False once the trace has ended. The first refusal of the file and the end are logged.
bool CPortReporter::WriteTrace() {
    const TraceFlush flushed = m_trace->WriteQueued();
    if (flushed == TraceFlush::NotTaken && !m_traceRefusalLogged) {
        LogTrace("the file did not take every record; those are counted as dropped");
        m_traceRefusalLogged = true;
    }
    if (flushed == TraceFlush::Ended) {
        LogTrace(m_trace->EndReason() + "; the port goes on without its trace");
        return false;
    }
    return true;
}

void CPortReporter::LogTrace(const std::string& what) const {
    VexLogDump(ModuleInfo, (m_portName + " trace " + m_trace->Path() + ": " + what).c_str());
}

// Without a trace the writer sleeps until a count changes, then gathers a period's changes into
// one write: an idle link never wakes it.
void CPortReporter::RunCountersOnly() {
    for (;;) {
        const bool written = WriteCounters(true);
        if (m_counters != nullptr) {
            m_counters->SignalNextChange(m_changedEvent);
            // A count between the write and the request is not missed, and a write the store
            // refused (on Windows a reader holding the file stops its replacement) is tried
            // again a period later.
            if (!written || m_counters->Values() != m_written) {
                m_changedEvent.Set();
            }
        }
        CEvent* events[] = {&m_stopEvent, &m_changedEvent};
        if (WaitForAny(events, 2, INFINITE) == 0 || WaitForEvent(m_stopEvent, kCounterPeriodMs)) {
            return;
        }
        m_changedEvent.Reset();
    }
}

// The file is replaced only when the counts changed, and once at open and at close so that it
// always tells whether the port is open. False when the store refused the file.
bool CPortReporter::WriteCounters(bool open) {
    if (m_counters == nullptr) {
        return true;
    }
    LinkCounterReport report;
    report.port = m_portName;
    report.values = m_counters->Values();
    report.open = open;
    report.pid = CurrentProcessId();
    if (open && m_writtenOnce && report.values == m_written) {
        return true;
    }
    SystemFailure failure;
    if (!StoreCounterFile(report, failure)) {
        LogRefusal(failure);
        return false;
    }
    m_written = report.values;
    m_writtenOnce = true;
    m_refusalLogged = false;
    return true;
}

// False, with the call that failed, when the store refused the file.
bool CPortReporter::StoreCounterFile(const LinkCounterReport& report,
                                     SystemFailure& failure) const {
    if (!EnsureDirectory(LinkCounterDirectory())) {
        failure = LastSystemFailure(kMakeDirectoryCall);
        return false;
    }
    return ReplaceFileAtomically(m_counterFile, FormatLinkCounterReport(report), &failure);
}

// Once until a write succeeds again: on Windows a reader may hold the file for long, and the
// writer tries again every period meanwhile.
void CPortReporter::LogRefusal(const SystemFailure& failure) {
    if (m_refusalLogged) {
        return;
    }
    const std::string text =
        m_counterFile + ": the store refused the link counters: " + FailureText(failure);
    VexLogDump(ModuleInfo, text.c_str());
    m_refusalLogged = true;
}
