#include "platform/SerialDevice.h"

#include "platform/CriticalSection.h"
#include "platform/SystemFailure.h"
#include "platform/ThreadAnnotations.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

constexpr DWORD kLineEvents = EV_RXCHAR | EV_CTS;
constexpr DWORD kInputPurge = PURGE_RXABORT | PURGE_RXCLEAR;
constexpr DWORD kOutputPurge = PURGE_TXABORT | PURGE_TXCLEAR;
// The usual flow-control characters. Flow control is off, but the system refuses a line whose
// two are equal, as they are after a program wrote a zeroed line state.
constexpr char kXonChar = 0x11;
constexpr char kXoffChar = 0x13;
// Line waits that fail in a row before the port counts as lost: a pulled USB adapter fails
// them with codes that vary by driver. After one failure the wait pauses before it is armed
// again (ending early on a cancel), so that a failing driver is not asked without end.
constexpr uint32_t kFailedWaitsForLoss = 3;
constexpr DWORD kFailedWaitPauseMs = 50;
// How long an operation asked to end (by a new mask or a cancel) may take to complete; one a
// driver never completes must not hold up a stop.
constexpr DWORD kCompletionWaitMs = 500;

// Errors after which the device can no longer be watched: it is gone or was taken away.
bool IsPortLost(DWORD error) {
    return error == ERROR_INVALID_HANDLE || error == ERROR_ACCESS_DENIED ||
           error == ERROR_GEN_FAILURE || error == ERROR_OPERATION_ABORTED ||
           error == ERROR_BAD_COMMAND || error == ERROR_DEVICE_NOT_CONNECTED;
}

void ApplyRawLine(DCB& line, uint32_t baudRate) {
    line.BaudRate = baudRate;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    line.fBinary = 1;
    line.fParity = 0;
    line.fOutxCtsFlow = 0;
    line.fOutxDsrFlow = 0;
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fDsrSensitivity = 0;
    line.fTXContinueOnXoff = 1;
    line.fOutX = 0;
    line.fInX = 0;
    line.fErrorChar = 0;
    line.fNull = 0;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    line.fAbortOnError = 0;
    line.XonChar = kXonChar;
    line.XoffChar = kXoffChar;
}

bool ReadLine(HANDLE port, DCB& line) {
    line = DCB{};
    line.DCBlength = sizeof(DCB);
    return GetCommState(port, &line) != FALSE;
}

bool Completes(HANDLE event, DWORD limitMs) {
    return WaitForSingleObject(event, limitMs) == WAIT_OBJECT_0;
}

void ClearErrors(HANDLE port) {
    DWORD errors = 0;
    ClearCommError(port, &errors, nullptr);
}

bool ReadModemCts(HANDLE port, bool& cts) {
    DWORD status = 0;
    if (!GetCommModemStatus(port, &status)) {
        return false;
    }
    cts = (status & MS_CTS_ON) != 0;
    return true;
}

} // namespace

// The port opened for overlapped I/O through the system's communication calls: its handle, the
// records of its operations and the state of the line wait.
class CWin32SerialLine final : public CSerialDevice::CSystemLine {
public:
    ~CWin32SerialLine() override;

    bool Open(const std::string& path, CModemLineSource* modemLines) override;
    SystemFailure LastFailure() const override { return m_failure; }
    void Close() override;
    bool IsOpen() const override { return m_handle.load() != nullptr; }
    bool SetRawLine(uint32_t baudRate) override;
    bool GetBaudRate(uint32_t& baudRate) const override;
    bool SetBaudRate(uint32_t baudRate) override;
    void SetTimeouts(const SerialTimeouts& timeouts) override;
    SerialTransfer Read(uint8_t* buffer, size_t count, uint32_t limitMs) override;
    SerialTransfer Write(const uint8_t* data, size_t count, uint32_t limitMs) override;
    bool Purge(bool input, bool output) override;
    bool QueuedInputBytes(uint32_t& count) const override;
    uint64_t InputTakenCount() const override { return m_inputTaken.load(); }
    bool ReadCts(bool& cts) override;
    // The port driver reports the modem lines itself.
    bool HasModemLines() const override { return true; }
    uint32_t WaitLineEvents() override;
    void CancelWaits() override;
    std::string TakeNotes() override;

private:
    struct Overlapped {
        OVERLAPPED record;
    };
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

CWin32SerialLine::~CWin32SerialLine() {
    Close();
}

bool CWin32SerialLine::Open(const std::string& path, CModemLineSource* modemLines) {
    Close();
    m_failure = SystemFailure();
    if (modemLines != nullptr) {
        m_failure = SystemFailure{nullptr, ERROR_NOT_SUPPORTED};
        return false;
    }
    if (!MakeOperations()) {
        return FailOpen("CreateEventA", nullptr);
    }
    HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        return FailOpen("CreateFileA", nullptr);
    }
    // Characters and CTS changes are recorded from here on; the waits report changes from the
    // CTS state at open.
    if (!SetCommMask(port, kLineEvents)) {
        return FailOpen("SetCommMask", port);
    }
    // Errors the previous opener left would otherwise still be reported.
    ClearErrors(port);
    m_lastCts = false;
    ReadModemCts(port, m_lastCts);
    m_takenAtReport = m_inputTaken.load();
    m_failedWaits = 0;
    m_cancelled = false;
    m_handle = port;
    return true;
}

// Records the failed call of Open, then frees what the open had made.
bool CWin32SerialLine::FailOpen(const char* call, void* port) {
    m_failure = LastSystemFailure(call);
    if (port != nullptr) {
        CloseHandle(port);
    }
    FreeOperations();
    return false;
}

void CWin32SerialLine::Close() {
    HANDLE port = m_handle.exchange(nullptr);
    if (port != nullptr) {
        CloseHandle(port);
    }
    FreeOperations();
    FreeAbandoned();
}

bool CWin32SerialLine::MakeOperations() {
    m_cancelEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (Operation* operation : {&m_read, &m_write, &m_wait}) {
        operation->record = new Overlapped{};
        operation->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        operation->record->record.hEvent = operation->event;
        if (operation->event == nullptr) {
            return false;
        }
    }
    return m_cancelEvent != nullptr;
}

void CWin32SerialLine::FreeOperations() {
    for (Operation* operation : {&m_read, &m_write, &m_wait}) {
        if (operation->event != nullptr) {
            CloseHandle(operation->event);
        }
        delete operation->record;
        *operation = Operation{};
    }
    if (m_cancelEvent != nullptr) {
        CloseHandle(m_cancelEvent);
        m_cancelEvent = nullptr;
    }
}

bool CWin32SerialLine::SetRawLine(uint32_t baudRate) {
    DCB line;
    if (!IsOpen()) {
        m_failure = SystemFailure{nullptr, ERROR_INVALID_HANDLE};
        return false;
    }
    if (!ReadLine(Handle(), line)) {
        m_failure = LastSystemFailure("GetCommState");
        return false;
    }
    ApplyRawLine(line, baudRate);
    if (!SetCommState(Handle(), &line)) {
        m_failure = LastSystemFailure("SetCommState");
        return false;
    }
    m_failure = SystemFailure();
    return true;
}

bool CWin32SerialLine::GetBaudRate(uint32_t& baudRate) const {
    DCB line;
    if (!IsOpen() || !ReadLine(Handle(), line)) {
        return false;
    }
    baudRate = line.BaudRate;
    return true;
}

bool CWin32SerialLine::SetBaudRate(uint32_t baudRate) {
    DCB line;
    if (!IsOpen() || !ReadLine(Handle(), line)) {
        return false;
    }
    line.DCBlength = sizeof(DCB);
    line.BaudRate = baudRate;
    return SetCommState(Handle(), &line) != FALSE;
}

void CWin32SerialLine::SetTimeouts(const SerialTimeouts& timeouts) {
    COMMTIMEOUTS system{timeouts.readIntervalMs, timeouts.readTotalMultiplierMs,
                        timeouts.readTotalConstantMs, timeouts.writeTotalMultiplierMs,
                        timeouts.writeTotalConstantMs};
    if (IsOpen()) {
        SetCommTimeouts(Handle(), &system);
    }
}

// Waits for a started operation up to limitMs or a cancel; one that is cut short is cancelled
// (CancelIo, on the thread that started it) and waited for, so its record is free again.
SerialTransfer CWin32SerialLine::Finish(Operation& operation, bool started, uint32_t limitMs) {
    SerialTransfer transfer;
    OVERLAPPED* record = &operation.record->record;
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        transfer.failed = true;
        ClearErrors(Handle());
        return transfer;
    }
    if (started) {
        DWORD moved = 0;
        GetOverlappedResult(Handle(), record, &moved, FALSE);
        transfer.bytes = moved;
        return transfer;
    }
    HANDLE waits[] = {operation.event, m_cancelEvent};
    if (WaitForMultipleObjects(2, waits, FALSE, limitMs) != WAIT_OBJECT_0 &&
        !CancelPending(operation, "a transfer")) {
        transfer.failed = true;
        return transfer;
    }
    DWORD moved = 0;
    if (!GetOverlappedResult(Handle(), record, &moved, FALSE) &&
        GetLastError() != ERROR_OPERATION_ABORTED) {
        transfer.failed = true;
        ClearErrors(Handle());
    }
    ResetEvent(operation.event);
    transfer.bytes = moved;
    return transfer;
}

// Cancels a pending operation from the thread that started it, the only one CancelIo reaches,
// and waits a bounded time for it to complete. One that does not is left to the driver, and the
// operation is gone until the next Open.
bool CWin32SerialLine::CancelPending(Operation& operation, const char* what) {
    CancelIo(Handle());
    if (Completes(operation.event, kCompletionWaitMs)) {
        return true;
    }
    Note(std::string(what) + " the driver did not complete when it was cancelled; the port " +
         "takes no more of its kind until it is opened again");
    Abandon(operation);
    return false;
}

// The record stays allocated while the driver may still complete into it.
void CWin32SerialLine::Abandon(Operation& operation) {
    std::lock_guard<CComCriticalSection> lock(m_troubleLock);
    m_abandoned.push_back(operation);
    operation = Operation{};
}

// Closing the port makes a driver complete what it still held; what it completes is freed,
// what it still holds stays allocated for good.
void CWin32SerialLine::FreeAbandoned() {
    std::lock_guard<CComCriticalSection> lock(m_troubleLock);
    std::vector<Operation> held;
    for (Operation& operation : m_abandoned) {
        if (Completes(operation.event, kCompletionWaitMs)) {
            CloseHandle(operation.event);
            delete operation.record;
        } else {
            held.push_back(operation);
        }
    }
    if (!held.empty()) {
        m_notes += "operations the driver never completed, not even at close, stay allocated\n";
    }
    m_abandoned = std::move(held);
}

void CWin32SerialLine::Note(const std::string& text) {
    std::lock_guard<CComCriticalSection> lock(m_troubleLock);
    m_notes += text + "\n";
}

std::string CWin32SerialLine::TakeNotes() {
    std::lock_guard<CComCriticalSection> lock(m_troubleLock);
    std::string notes;
    notes.swap(m_notes);
    return notes;
}

SerialTransfer CWin32SerialLine::Read(uint8_t* buffer, size_t count, uint32_t limitMs) {
    if (!IsOpen() || m_cancelled || count == 0) {
        return SerialTransfer{};
    }
    if (m_read.record == nullptr) {
        return SerialTransfer{0, true};
    }
    DWORD got = 0;
    const bool done = ReadFile(Handle(), buffer, static_cast<DWORD>(count), &got,
                               &m_read.record->record) != FALSE;
    const SerialTransfer transfer = Finish(m_read, done, limitMs);
    if (transfer.bytes > 0) {
        ++m_inputTaken;
    }
    return transfer;
}

SerialTransfer CWin32SerialLine::Write(const uint8_t* data, size_t count, uint32_t limitMs) {
    if (!IsOpen() || m_cancelled || count == 0) {
        return SerialTransfer{};
    }
    if (m_write.record == nullptr) {
        return SerialTransfer{0, true};
    }
    DWORD put = 0;
    const bool done = WriteFile(Handle(), data, static_cast<DWORD>(count), &put,
                                &m_write.record->record) != FALSE;
    return Finish(m_write, done, limitMs);
}

bool CWin32SerialLine::Purge(bool input, bool output) {
    const DWORD flags = (input ? kInputPurge : 0) | (output ? kOutputPurge : 0);
    if (!IsOpen() || !PurgeComm(Handle(), flags)) {
        return false;
    }
    if (input) {
        ++m_inputTaken;
    }
    return true;
}

bool CWin32SerialLine::QueuedInputBytes(uint32_t& count) const {
    DWORD errors = 0;
    COMSTAT status{};
    if (!IsOpen() || !ClearCommError(Handle(), &errors, &status)) {
        return false;
    }
    count = status.cbInQue;
    return true;
}

bool CWin32SerialLine::ReadCts(bool& cts) {
    return IsOpen() && ReadModemCts(Handle(), cts);
}

void CWin32SerialLine::CancelWaits() {
    m_cancelled = true;
    if (m_cancelEvent != nullptr) {
        SetEvent(m_cancelEvent);
    }
}

uint32_t CWin32SerialLine::WaitLineEvents() {
    while (IsOpen() && !m_cancelled) {
        if (m_wait.record == nullptr) {
            return kLinePortError;
        }
        uint32_t mask = 0;
        const uint32_t result = ArmAndWait(mask);
        if (result != 0) {
            return result;
        }
        const uint32_t events = Report(mask);
        if (events != 0) {
            return events;
        }
    }
    return kLineCancelled;
}

// Arms WaitCommEvent and then looks at the line itself: a CTS change or characters that came
// while no wait was pending are not reported by every driver, so they are taken from the
// modem status and the input queue. Returns line-event bits that end the wait at once, or 0
// with the mask the driver reported (none after a failed wait).
uint32_t CWin32SerialLine::ArmAndWait(uint32_t& mask) {
    DWORD reported = 0;
    OVERLAPPED* record = &m_wait.record->record;
    if (WaitCommEvent(Handle(), &reported, record)) {
        m_failedWaits = 0;
        mask = reported;
        return 0;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
        return AfterFailedWait(error);
    }
    const uint32_t missed = ChangesSinceLastReport();
    if (missed != 0) {
        return EndArmedWait(missed);
    }
    HANDLE waits[] = {m_wait.event, m_cancelEvent};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        return EndArmedWait(kLineCancelled);
    }
    DWORD unused = 0;
    const bool completed = GetOverlappedResult(Handle(), record, &unused, FALSE) != FALSE;
    const DWORD waitError = GetLastError();
    ResetEvent(m_wait.event);
    if (!completed) {
        return AfterFailedWait(waitError);
    }
    m_failedWaits = 0;
    mask = reported;
    return 0;
}

// A single failure of an unknown kind is cleared and the wait goes on; a loss code, or a few
// failures in a row, end it as a lost port.
uint32_t CWin32SerialLine::AfterFailedWait(unsigned long error) {
    if (IsPortLost(error) || ++m_failedWaits >= kFailedWaitsForLoss) {
        return kLinePortError;
    }
    ClearErrors(Handle());
    return WaitForSingleObject(m_cancelEvent, kFailedWaitPauseMs) == WAIT_OBJECT_0 ? kLineCancelled
                                                                                   : 0;
}

// Ends the pending WaitCommEvent before its record is used again. Setting the mask ends it on
// the inbox driver, which completes it with success and an empty mask; wine's does not end it
// on CancelIo. A driver that ends it on neither leaves it pending, and the wait is gone until
// the next Open.
uint32_t CWin32SerialLine::EndArmedWait(uint32_t result) {
    SetCommMask(Handle(), kLineEvents);
    if (!Completes(m_wait.event, kCompletionWaitMs)) {
        Note("the line wait the driver did not complete when its mask was set is cancelled");
        if (!CancelPending(m_wait, "the line wait")) {
            return result;
        }
    }
    DWORD unused = 0;
    GetOverlappedResult(Handle(), &m_wait.record->record, &unused, FALSE);
    ResetEvent(m_wait.event);
    return result;
}

// A CTS state other than the one last reported; a port error when the modem status cannot be
// read for a reason that means the port is gone.
uint32_t CWin32SerialLine::CtsChange() {
    bool cts = m_lastCts;
    if (!ReadModemCts(Handle(), cts)) {
        return IsPortLost(GetLastError()) ? kLinePortError : 0;
    }
    if (cts == m_lastCts) {
        return 0;
    }
    m_lastCts = cts;
    return kLineCtsChanged;
}

// A CTS change, or queued characters that came after the last receive report was taken up by
// a read.
uint32_t CWin32SerialLine::ChangesSinceLastReport() {
    const uint32_t cts = CtsChange();
    if (cts != 0) {
        return cts;
    }
    uint32_t queued = 0;
    if (QueuedInputBytes(queued) && queued > 0 && m_inputTaken.load() != m_takenAtReport) {
        m_takenAtReport = m_inputTaken.load();
        return kLineReceived;
    }
    return 0;
}

// CTS counts only when it reads otherwise than last reported: a bounce on the connector or a
// stray EV_CTS is no change. A change is reported alone; characters of the same mask are
// named by the next wait.
uint32_t CWin32SerialLine::Report(uint32_t mask) {
    const uint32_t cts = CtsChange();
    if (cts != 0) {
        return cts;
    }
    if ((mask & EV_RXCHAR) != 0) {
        m_takenAtReport = m_inputTaken.load();
        return kLineReceived;
    }
    return 0;
}

std::unique_ptr<CSerialDevice::CSystemLine> CSerialDevice::MakeSystemLine() {
    return std::make_unique<CWin32SerialLine>();
}
