#include "serial/TracedLine.h"

CTracedLine::CTracedLine(CLineDevice& line, std::unique_ptr<CWireTrace> trace,
                         const std::string& openRecord)
    : m_line(line), m_trace(std::move(trace)) {
    m_trace->Note(TraceKind::Open, openRecord);
}

void CTracedLine::EndTrace() {
    m_trace->Note(TraceKind::Close, std::string());
}

bool CTracedLine::SetBaudRate(uint32_t baudRate) {
    if (!m_line.SetBaudRate(baudRate)) {
        return false;
    }
    m_trace->Note(TraceKind::Baud, std::to_string(baudRate));
    return true;
}

// The record is the chunk as it is handed to the line, before any answer to it can be read and
// traced.
SerialTransfer CTracedLine::Write(const uint8_t* data, size_t count, uint32_t limitMs) {
    m_trace->Bytes(TraceKind::Sent, data, count);
    return m_line.Write(data, count, limitMs);
}

SerialTransfer CTracedLine::Read(uint8_t* buffer, size_t count, uint32_t limitMs) {
    const SerialTransfer read = m_line.Read(buffer, count, limitMs);
    m_trace->Bytes(TraceKind::Received, buffer, read.bytes);
    return read;
}

bool CTracedLine::Purge(bool input, bool output) {
    m_trace->Note(TraceKind::Purge, input && output ? "rx+tx" : input ? "rx" : "tx");
    return m_line.Purge(input, output);
}

uint32_t CTracedLine::WaitLineEvents() {
    const uint32_t events = m_line.WaitLineEvents();
    if ((events & kLineCtsChanged) != 0) {
        m_ctsChanged = true;
    }
    return events;
}

bool CTracedLine::ReadCts(bool& cts) {
    if (!m_line.ReadCts(cts)) {
        return false;
    }
    if (m_ctsChanged.exchange(false)) {
        m_trace->Note(TraceKind::Cts, cts ? "on" : "off");
    }
    return true;
}
