// A line with its wire trace: every call goes on to the line, and what the trace records (see
// WireTrace.h) is queued on the way: the bytes written before they go to the line, the bytes
// read once they are in, rate changes the line took, purges, and CTS as the port reads it after
// the line reported a change. The port puts it in front of its line only while the line is
// traced, so an untraced port does not pass through it.
#pragma once

#include "platform/LineDevice.h"
#include "serial/WireTrace.h"

#include <atomic>
#include <memory>
#include <string>

class CTracedLine final : public CLineDevice {
public:
    // Records the open with its record (see WireTrace.h). The line must outlive this one.
    CTracedLine(CLineDevice& line, std::unique_ptr<CWireTrace> trace,
                const std::string& openRecord);
    CTracedLine(const CTracedLine&) = delete;
    CTracedLine& operator=(const CTracedLine&) = delete;

    // What the port's reporter writes to the file.
    CWireTrace& Trace() { return *m_trace; }
    // Records the end of the trace: the port closes the line only after its reporter has
    // written the trace out.
    void EndTrace();

    void Close() override { m_line.Close(); }
    bool IsOpen() const override { return m_line.IsOpen(); }
    bool SetRawLine(uint32_t baudRate) override { return m_line.SetRawLine(baudRate); }
    bool GetBaudRate(uint32_t& baudRate) const override { return m_line.GetBaudRate(baudRate); }
    bool SetBaudRate(uint32_t baudRate) override;
    void SetTimeouts(const SerialTimeouts& timeouts) override { m_line.SetTimeouts(timeouts); }

    SerialTransfer Read(uint8_t* buffer, size_t count, uint32_t limitMs) override;
    SerialTransfer Write(const uint8_t* data, size_t count, uint32_t limitMs) override;
    bool Purge(bool input, bool output) override;
    bool QueuedInputBytes(uint32_t& count) const override { return m_line.QueuedInputBytes(count); }
    uint64_t InputTakenCount() const override { return m_line.InputTakenCount(); }

    bool ReadCts(bool& cts) override;
    std::string OpenNote() const override { return m_line.OpenNote(); }
    uint32_t WaitLineEvents() override;
    void CancelWaits() override { m_line.CancelWaits(); }
    std::string TakeNotes() override { return m_line.TakeNotes(); }
    bool OwnFailure(LineFailure& failure) const override { return m_line.OwnFailure(failure); }
    SystemFailure LastFailure() const override { return m_line.LastFailure(); }
    bool Lost() const override { return m_line.Lost(); }

private:
    CLineDevice& m_line;
    const std::unique_ptr<CWireTrace> m_trace;
    // Set when a line wait reports a CTS change; the next CTS read records the new state.
    std::atomic<bool> m_ctsChanged{false};
};
