// A serial device opened for exclusive use through the system's communication calls: line
// settings, overlapped reads and writes with time-outs, queued-input counts, purging, the CTS
// line and a cancellable wait for line events.
#pragma once

#include "platform/CriticalSection.h"
#include "platform/LineDevice.h"
#include "platform/SystemFailure.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The port driver reports the modem lines itself here; there is no stand-in source, and Open
// takes only null.
class CModemLineSource {
public:
    virtual ~CModemLineSource() = default;
};

class CSerialDevice final : public CLineDevice {
public:
    CSerialDevice() = default;
    CSerialDevice(const CSerialDevice&) = delete;
    CSerialDevice& operator=(const CSerialDevice&) = delete;
    ~CSerialDevice() override;

    // Opens the device ("\\.\COMn") for exclusive reading and writing with overlapped I/O and
    // watches CTS and received characters. False on failure, also for a given modem source;
    // see LastFailure.
    bool Open(const std::string& path, CModemLineSource* modemLines);
    // The call that made the last Open or SetRawLine fail; read on the opener's thread.
    SystemFailure LastFailure() const override { return m_failure; }
    // Closes the device; harmless when it is closed. The caller has ended every wait first.
    void Close() override;
    bool IsOpen() const override { return m_handle.load() != nullptr; }

    // 8 data bits, no parity, one stop bit, binary, no flow control, DTR and RTS on, the other
    // settings as the driver reports them, at the given rate.
    bool SetRawLine(uint32_t baudRate) override;
    bool GetBaudRate(uint32_t& baudRate) const override;
    bool SetBaudRate(uint32_t baudRate) override;
    void SetTimeouts(const SerialTimeouts& timeouts) override;

    // Reads up to count bytes; ends when count bytes are in, a time-out of SerialTimeouts or
    // limitMs runs out or waits are cancelled (the read is then cancelled).
    SerialTransfer Read(uint8_t* buffer, size_t count, uint32_t limitMs) override;
    // Writes count bytes; ends early when the write time-out or limitMs runs out or waits are
    // cancelled (the write is then cancelled).
    SerialTransfer Write(const uint8_t* data, size_t count, uint32_t limitMs) override;
    // Discards queued input and/or output.
    bool Purge(bool input, bool output) override;
    // False when the count cannot be read.
    bool QueuedInputBytes(uint32_t& count) const override;
    // Changes each time input is read or discarded, so a caller can tell whether input was taken.
    uint64_t InputTakenCount() const override { return m_inputTaken.load(); }

    bool ReadCts(bool& cts) override;
    bool HasModemLines() const { return true; }

    // Waits for the next line events (see the kLine bits); one thread at a time.
    uint32_t WaitLineEvents() override;
    // Ends every wait of Read, Write and WaitLineEvents at once, until the next Open.
    void CancelWaits() override;
    std::string TakeNotes() override;

private:
    struct Overlapped;
    // One overlapped operation's record and its manual-reset event.
    struct Operation {
        Overlapped* record = nullptr;
        void* event = nullptr;
    };

    bool FailOpen(const char* call, void* port);
    bool MakeOperations();
    void FreeOperations();
    SerialTransfer Finish(Operation& operation, bool started, uint32_t limitMs);
    bool CancelPending(Operation& operation, const char* what);
    void Abandon(Operation& operation);
    void FreeAbandoned();
    void Note(const std::string& text);
    uint32_t ArmAndWait(uint32_t& mask);
    uint32_t AfterFailedWait(unsigned long error);
    uint32_t EndArmedWait(uint32_t result);
    uint32_t CtsChange();
    uint32_t ChangesSinceLastReport();
    uint32_t Report(uint32_t mask);
    void* Handle() const { return m_handle.load(); }

    // Set by Open and Close on the owner's thread, read by every thread that uses the device.
    std::atomic<void*> m_handle{nullptr};
    // Set for good by CancelWaits until the next Open: every wait also waits on it.
    void* m_cancelEvent = nullptr;
    std::atomic<bool> m_cancelled{false};
    // Owned by the opener's thread.
    SystemFailure m_failure;

    // Each operation has its own record: the dispatch thread reads, one writer at a time
    // writes, the comm-event thread waits for line events.
    Operation m_read;
    Operation m_write;
    Operation m_wait;

    // State of the line wait, owned by the waiting thread: the CTS state last reported, the
    // input count at the last receive report and the waits that failed in a row.
    bool m_lastCts = false;
    uint64_t m_takenAtReport = 0;
    uint32_t m_failedWaits = 0;

    // Guards the notes for the log and the operations a driver never completed, whose records
    // stay allocated while the driver may still write to them: the reading, writing and waiting
    // threads add to both, the owner takes the notes and frees what completed at Close.
    CComCriticalSection m_troubleLock;
    std::string m_notes VEX_GUARDED_BY(m_troubleLock);
    std::vector<Operation> m_abandoned VEX_GUARDED_BY(m_troubleLock);

    std::atomic<uint64_t> m_inputTaken{0};
};
