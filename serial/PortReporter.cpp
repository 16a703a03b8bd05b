#include "serial/PortReporter.h"

#include "platform/FileIo.h"
#include "platform/StorePath.h"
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
    m_stopEvent.Reset();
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
    const uint32_t period = m_trace != nullptr ? kTracePeriodMs : kCounterPeriodMs;
    uint32_t lastCounterWrite = GetTickCount() - kCounterPeriodMs;
    for (bool stopping = false; !stopping;) {
        stopping = WaitForEvent(m_stopEvent, period);
        if (m_trace != nullptr) {
            m_trace->WriteQueued();
        }
        const uint32_t now = GetTickCount();
        if (stopping || now - lastCounterWrite >= kCounterPeriodMs) {
            WriteCounters(!stopping);
            lastCounterWrite = now;
        }
    }
}

// The file is replaced only when the counts changed, and once at open and at close so that it
// always tells whether the port is open.
void CPortReporter::WriteCounters(bool open) {
    if (m_counters == nullptr) {
        return;
    }
    LinkCounterReport report;
    report.port = m_portName;
    report.values = m_counters->Values();
    report.open = open;
    if (open && m_writtenOnce && report.values == m_written) {
        return;
    }
    if (EnsureDirectory(LinkCounterDirectory()) &&
        ReplaceFileAtomically(m_counterFile, FormatLinkCounterReport(report))) {
        m_written = report.values;
        m_writtenOnce = true;
    }
}
