// One RS-232 COM port: opened by name, set to 115200 baud 8N1 with DTR and RTS on and no flow
// control, re-timed with its baud rate, written in chunks and read. While it is open two
// threads serve it: the comm-event thread turns line events into four events (receive, CTS on,
// CTS off, stop), and the dispatch thread runs the read handler of the current read mode and
// the line-up and line-down handlers on them. A derived class supplies the handlers.
#pragma once

#include "module/base/VexError.h"
#include "platform/CriticalSection.h"
#include "platform/Event.h"
#include "platform/SerialDevice.h"
#include "platform/SystemFailure.h"
#include "platform/Thread.h"
#include "platform/ThreadAnnotations.h"
#include "serial/DetectionLog.h"
#include "serial/LinkCounters.h"
#include "serial/PortLines.h"
#include "serial/PortReporter.h"
#include "serial/TracedLine.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The modem status bit and the purge flags of the port's queries, with the values of the
// usual serial communications interface.
constexpr uint32_t MS_CTS_ON = 0x10;
constexpr uint32_t PURGE_TXABORT = 0x1;
constexpr uint32_t PURGE_RXABORT = 0x2;
constexpr uint32_t PURGE_TXCLEAR = 0x4;
constexpr uint32_t PURGE_RXCLEAR = 0x8;

class CComPortImpl {
public:
    // Selects the read handler that OnDataAvailable runs.
    enum ReadMode : uint32_t {
        ReadModeText = 0,
        ReadModeFrame = 1,
        ReadModeRaw = 2,
    };

    static constexpr size_t kReceiveBufferBytes = 65535;

    CComPortImpl() = default;
    CComPortImpl(const CComPortImpl&) = delete;
    CComPortImpl& operator=(const CComPortImpl&) = delete;
    // Closes a port that is still open. The port threads call the derived class's handlers, and
    // they must not run once the derived part is gone: a derived class closes the port in its
    // own destructor. This Close is only the safety net.
    virtual ~CComPortImpl();

    // Opens "COMn" (n = 1..255), sets up the line and starts the port threads. 0x8004360E when
    // the port cannot be opened or set up, 0x80043605 when the threads cannot be started.
    HRESULT Open(const char* name);
    // Stops the threads and closes the port; 0 also when it was closed. Must not run on a port
    // thread (from a handler).
    HRESULT Close() VEX_EXCLUDES(m_writeLock);
    // Sets the rate and the time-outs for it, and purges both directions; nothing changes when
    // the port already runs at the rate. 0x8004360B closed, 0x8004360E refused.
    HRESULT SetBaudRate(uint32_t rate);
    // Writes in chunks of 4096 bytes, each given 5000 ms; writers on several threads take
    // turns, one whole Write at a time. 0x8004360B closed, 0x8004360A not written in full.
    HRESULT Write(uint32_t count, const uint8_t* data) VEX_EXCLUDES(m_writeLock);
    // Reads up to count bytes under the port's time-outs; count becomes the number read. False
    // when nothing was read, and (count unchanged) when the port is closed or its threads stop.
    bool Read(uint8_t* buffer, uint32_t& count);

    bool IsOpen() const { return Port().IsOpen(); }
    bool IsLineUp() const { return m_lineUp; }
    // True once the line is gone for good: a network line that was lost stays down until the
    // port opens again, while a serial line's CTS can always rise again.
    bool IsLineGone() const;

    // Bytes waiting in the input queue; 0 when closed or unknown.
    uint32_t QueuedInputBytes() const;
    // MS_CTS_ON while CTS is on; false when the port is closed or its lines cannot be read.
    bool GetModemStatus(uint32_t& status);
    // Discards queued input (PURGE_RXABORT, PURGE_RXCLEAR) and/or output (PURGE_TXABORT,
    // PURGE_TXCLEAR). A read or write under way on another thread goes on to its own end.
    bool Purge(uint32_t flags);

    ReadMode GetReadMode() const { return m_readMode; }
    void SetReadMode(ReadMode mode) { m_readMode = mode; }

protected:
    // The handlers, run on the dispatch thread (OnPortError on the comm-event thread). Their
    // results are ignored.
    virtual HRESULT OnBytesReceived(uint32_t /*count*/, const uint8_t* /*data*/) {
        return PureVirtualCall();
    }
    virtual HRESULT OnLineDown() { return PureVirtualCall(); }
    virtual HRESULT OnLineUp() { return PureVirtualCall(); }
    // The line can no longer be watched; both port threads end.
    virtual HRESULT OnPortError() { return E_NOTIMPL; }
    virtual bool ReadFrameInput() { return ReadAvailable(); }
    virtual bool ReadRawInput() { return ReadAvailable(); }
    virtual bool ReadTextInput() { return false; }
    // The link counters the port reports at close (a log line) and while open (the store's
    // counter file, see LinkCounterReport.h); none by default.
    virtual const CLinkCounters* ReportedCounters() const { return nullptr; }

    // Reads what is queued, at most the receive buffer, into the receive buffer and hands it to
    // OnBytesReceived. False when the port is closed.
    bool ReadAvailable();
    // Serves the receive event on the dispatch thread.
    void OnDataAvailable();
    bool StartThreads();
    bool StopThreads();

    // Where the next Open reads and sets the modem lines; null: the device's own. Tests use a
    // stand-in to play CTS on a pseudo-terminal. The source must outlive the open port.
    void SetModemLineSource(CModemLineSource* source) { m_modemLineSource = source; }

    // Logs a step of finding the phone on the open port (see DetectionLog.h).
    void NoteDetection(DetectionStep step, const std::string& detail = std::string());

    // Filled by ReadAvailable; the derived read handlers read into it too (dispatch thread).
    uint8_t m_receiveBuffer[kReceiveBufferBytes] = {};

private:
    [[noreturn]] void ThrowOpenFailure(const std::string& path, const SystemFailure& failure);
    void NoteOpenFailure(OpenProblem problem, const std::string& detail);
    void LogOpenNote(const std::string& path);
    // The line the port's mapping chose at the last Open, through its trace while it is traced.
    CLineDevice& Port() const { return *m_port.load(std::memory_order_acquire); }
    bool OpenUnderWriteLock(LineFactory make, const LineRequest& request, SystemFailure& failure)
        VEX_EXCLUDES(m_writeLock);
    void LogNetworkLoss();

    void CommEventThread();
    void DispatchThread();
    void SignalCts();
    void EndOnPortError();
    void LogDeviceNotes();
    void RunReadHandler();
    bool WriteChunk(const uint8_t* data, uint32_t length) VEX_REQUIRES(m_writeLock);
    void ResetLineEvents();

    // The wire trace and the reporter (see TracedLine.h, PortReporter.h).
    void StartReporting(const std::string& path);
    std::unique_ptr<CWireTrace> OpenTrace();
    std::string OpenRecord(const std::string& path) const;
    void StopReporting();

    // The line the mapping chose at the last Open (a closed serial device before the first),
    // and m_port, what the port uses: the line, or its trace in front of it while it is traced.
    // Both change only in Open and Close, under m_writeLock with the port threads stopped.
    // Discarding what a failed read or write left goes to the line itself, and is no traffic
    // of the trace.
    std::unique_ptr<CLineDevice> m_line = std::make_unique<CSerialDevice>();
    std::atomic<CLineDevice*> m_port{m_line.get()};
    CModemLineSource* m_modemLineSource = nullptr;

    CThread m_commEventThread;
    CThread m_dispatchThread;

    // The four line events, in the dispatch thread's wait order.
    CEvent m_stopEvent;
    CEvent m_receiveEvent;
    CEvent m_ctsOnEvent;
    CEvent m_ctsOffEvent;

    // Set to end the port threads; while it is set Read refuses to read.
    std::atomic<bool> m_stop{false};
    // Set by Open and when CTS rises, cleared by Close and when CTS drops. Received data is
    // read only while it is set.
    std::atomic<bool> m_lineUp{false};
    std::atomic<ReadMode> m_readMode{ReadModeFrame};

    // Serialises Write: the sending thread and the dispatch thread (acknowledgements) both
    // write, and one write must not mix its chunks with another's. Open and Close take it
    // too, so the device is never opened or closed under a write.
    CComCriticalSection m_writeLock;

    // The trace of the line, while m_port points at it; set by Open before the port threads
    // start and left by Close after they stopped. It lives until the next Open or the port's
    // end.
    std::unique_ptr<CTracedLine> m_tracedLine VEX_GUARDED_BY(m_writeLock);
    CPortReporter m_reporter;
    std::string m_portName;
    // The last open note logged, with its device: the same finding is told once, not at every
    // reopen after a cable pull. Used by the thread that opens the port.
    std::string m_loggedOpenNote;
};
