#include "serial/CComPortImpl.h"
#include "platform/ComPortNames.h"
#include "platform/Processor.h"
#include "platform/ThreadPriority.h"

#include "com/CAutoLock.h"
#include "com/IsReadable.h"
#include "module/base/ModuleInfo.h"
#include "serial/LinkCounterReport.h"
#include "serial/TraceSettings.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace {

constexpr uint32_t kOpenBaudRate = 115200;
constexpr uint32_t kWriteChunkBytes = 4096;
// The longest wait for one chunk of a write, and for one read.
constexpr uint32_t kWriteWaitMs = 5000;
constexpr uint32_t kReadWaitMs = 5000;

// The time-outs for each rate: at 19200 baud a gap of 10 ms between two bytes ends a read.
constexpr uint32_t kIntervalTimeoutRate = 19200;
constexpr SerialTimeouts kIntervalRateTimeouts = {10, 0, 1000, 0, 5000};
constexpr SerialTimeouts kOtherRateTimeouts = {0, 1, 500, 1, 500};

const SerialTimeouts& TimeoutsFor(uint32_t rate) {
    return rate == kIntervalTimeoutRate ? kIntervalRateTimeouts : kOtherRateTimeouts;
}

// Indexes of the dispatch thread's wait list.
constexpr uint32_t kStopIndex = 0;
constexpr uint32_t kReceiveIndex = 1;
constexpr uint32_t kCtsOnIndex = 2;
constexpr uint32_t kCtsOffIndex = 3;

// The device of an opened port, and where its mapping leads.
std::string DescribeLine(const std::string& path) {
    const std::string target = ComLinkTarget(path);
    return target.empty() ? path : path + " -> " + target;
}

OpenProblem ProblemOfDeviceFailure(const SystemFailure& failure) {
    switch (KindOfOpenFailure(failure)) {
    case OpenFailureKind::Missing:
        return OpenProblem::Missing;
    case OpenFailureKind::Busy:
        return OpenProblem::Busy;
    case OpenFailureKind::Denied:
        return OpenProblem::Denied;
    case OpenFailureKind::Other:
        break;
    }
    return OpenProblem::Other;
}

constexpr uint32_t kInputPurgeFlags = PURGE_RXABORT | PURGE_RXCLEAR;
constexpr uint32_t kOutputPurgeFlags = PURGE_TXABORT | PURGE_TXCLEAR;
constexpr uint32_t kAllPurgeFlags = kInputPurgeFlags | kOutputPurgeFlags;

} // namespace

CComPortImpl::~CComPortImpl() {
    Close();
}

HRESULT CComPortImpl::Open(const char* name) {
    return MethodGuard([&] {
        // Also ends what an earlier failed Open or a Close on a port thread left behind.
        Close();
        const std::string path = ComDevicePath(name);
        if (path.empty()) {
            ThrowVexError(VEX_ERR_PORT_SETUP);
        }
        m_portName = name;
        LineRequest request{path, std::string(), m_modemLineSource};
        const std::string target = ComLinkTarget(path);
        const LineFactory make = ChooseLine(target, request.address);
        if (make == nullptr) {
            NoteOpenFailure(OpenProblem::BadAddress,
                            path + " leads to " + target + ", whose scheme names no kind of line");
            ThrowVexError(VEX_ERR_PORT_SETUP);
        }
        // The failure is told, and the port closed, once the write lock is let go.
        if (SystemFailure failure; !OpenUnderWriteLock(make, request, failure)) {
            ThrowOpenFailure(path, failure);
        }
        if (!Port().SetRawLine(kOpenBaudRate)) {
            ThrowOpenFailure(path, Port().LastFailure());
        }
        // A driver keeps time-outs as device state: the previous opener's would hold until the
        // first change of rate.
        Port().SetTimeouts(TimeoutsFor(kOpenBaudRate));
        LogOpenNote(path);
        NoteDetection(DetectionStep::Opened, DescribeLine(path));
        StartReporting(path);
        // Set before the threads start, so that a CTS drop they see at once finds the line up.
        m_lineUp = true;
        if (!StartThreads()) {
            Close();
            ThrowVexError(VEX_ERR_UNAVAILABLE);
        }
        return S_OK;
    });
}

// Logs why the line did not open or could not be set up (a network port says what its server
// did, a device names the call that failed and the system's error), leaves the port closed and
// fails: a device with the system's code as the context value of 0x8004360E.
void CComPortImpl::ThrowOpenFailure(const std::string& path, const SystemFailure& failure) {
    LineFailure own;
    const bool network = Port().OwnFailure(own);
    if (network) {
        NoteOpenFailure(own.problem, own.text);
    } else {
        NoteOpenFailure(ProblemOfDeviceFailure(failure), path + ": " + FailureText(failure));
    }
    Close();
    if (network) {
        ThrowVexError(VEX_ERR_PORT_SETUP);
    }
    ThrowHResult(VexHResult(VEX_ERR_PORT_SETUP), static_cast<uint32_t>(failure.code));
}

void CComPortImpl::NoteDetection(DetectionStep step, const std::string& detail) {
    DetectionNote note;
    note.port = m_portName;
    note.step = step;
    note.detail = detail;
    VexLogDump(ModuleInfo, DetectionLogText(note).c_str());
}

void CComPortImpl::NoteOpenFailure(OpenProblem problem, const std::string& detail) {
    DetectionNote note;
    note.port = m_portName;
    note.step = DetectionStep::OpenFailed;
    note.problem = problem;
    note.detail = detail;
    VexLogDump(ModuleInfo, DetectionLogText(note).c_str());
}

void CComPortImpl::LogOpenNote(const std::string& path) {
    const std::string note = Port().OpenNote();
    const std::string logged = path + ": " + note;
    if (note.empty() || logged == m_loggedOpenNote) {
        return;
    }
    m_loggedOpenNote = logged;
    VexLogDump(ModuleInfo, (m_portName + " " + logged).c_str());
}

// False, with the call that failed, when the line did not open. The port threads are stopped,
// so the last line and its trace go with nobody using them.
bool CComPortImpl::OpenUnderWriteLock(LineFactory make, const LineRequest& request,
                                      SystemFailure& failure) {
    CAutoLock lock(&m_writeLock);
    std::unique_ptr<CLineDevice> line = make(request);
    const bool opened = line->IsOpen();
    failure = opened ? SystemFailure() : line->LastFailure();
    m_port = line.get();
    m_tracedLine.reset();
    m_line = std::move(line);
    return opened;
}

// A network line gone for good says why, once: its CTS stays off from then until the port
// closes. Only a network line is lost for good.
void CComPortImpl::LogNetworkLoss() {
    LineFailure loss;
    if (IsLineGone() && Port().OwnFailure(loss)) {
        VexLogDump(ModuleInfo, (m_portName + " network port: " + loss.text).c_str());
    }
}

bool CComPortImpl::IsLineGone() const {
    return Port().Lost();
}

HRESULT CComPortImpl::Close() {
    return MethodGuard([&] {
        StopThreads();
        StopReporting();
        {
            CAutoLock lock(&m_writeLock);
            if (Port().IsOpen()) {
                Port().Purge(true, true);
                Port().Close();
            }
        }
        LogDeviceNotes();
        m_lineUp = false;
        return S_OK;
    });
}

HRESULT CComPortImpl::SetBaudRate(uint32_t rate) {
    return MethodGuard([&] {
        if (!Port().IsOpen()) {
            ThrowVexError(VEX_ERR_PORT_CLOSED);
        }
        uint32_t current = 0;
        if (!Port().GetBaudRate(current)) {
            ThrowVexError(VEX_ERR_PORT_SETUP);
        }
        if (current == rate) {
            return S_OK;
        }
        if (!Port().SetBaudRate(rate)) {
            ThrowVexError(VEX_ERR_PORT_SETUP);
        }
        Port().SetTimeouts(TimeoutsFor(rate));
        Purge(kAllPurgeFlags);
        return S_OK;
    });
}

HRESULT CComPortImpl::Write(uint32_t count, const uint8_t* data) {
    return MethodGuard([&] {
        CAutoLock lock(&m_writeLock);
        if (!Port().IsOpen()) {
            ThrowVexError(VEX_ERR_PORT_CLOSED);
        }
        if (count > 0 && !IsReadable(data)) {
            ThrowVexError(VEX_ERR_INVALID_ARG);
        }
        for (uint32_t offset = 0; offset < count; offset += kWriteChunkBytes) {
            if (!WriteChunk(data + offset, std::min(kWriteChunkBytes, count - offset))) {
                ThrowVexError(VEX_ERR_SEND_FAILED);
            }
        }
        return S_OK;
    });
}

// Only bytes the device took count as written: a chunk cut short by its time-out or by the
// port closing is a failed write. After a device error the output is discarded.
bool CComPortImpl::WriteChunk(const uint8_t* data, uint32_t length) {
    const SerialTransfer written = Port().Write(data, length, kWriteWaitMs);
    if (written.failed) {
        LogDeviceNotes();
        m_line->Purge(false, true);
    }
    return written.bytes == length;
}

bool CComPortImpl::Read(uint8_t* buffer, uint32_t& count) {
    return MethodGuardOr(false, [&] {
        if (!Port().IsOpen() || m_stop || !IsReadable(buffer)) {
            return false;
        }
        const SerialTransfer read = Port().Read(buffer, count, kReadWaitMs);
        if (read.failed && read.bytes == 0) {
            LogDeviceNotes();
            m_line->Purge(true, false);
        }
        count = static_cast<uint32_t>(read.bytes);
        return count > 0;
    });
}

bool CComPortImpl::ReadAvailable() {
    if (!Port().IsOpen()) {
        return false;
    }
    uint32_t count = std::min<uint32_t>(QueuedInputBytes(), kReceiveBufferBytes);
    if (count > 0 && Read(m_receiveBuffer, count)) {
        OnBytesReceived(count, m_receiveBuffer);
    }
    return true;
}

uint32_t CComPortImpl::QueuedInputBytes() const {
    uint32_t count = 0;
    return Port().IsOpen() && Port().QueuedInputBytes(count) ? count : 0;
}

bool CComPortImpl::GetModemStatus(uint32_t& status) {
    bool cts = false;
    if (!Port().IsOpen() || !Port().ReadCts(cts)) {
        return false;
    }
    status = cts ? MS_CTS_ON : 0;
    return true;
}

bool CComPortImpl::Purge(uint32_t flags) {
    const bool input = (flags & kInputPurgeFlags) != 0;
    const bool output = (flags & kOutputPurgeFlags) != 0;
    if (!Port().IsOpen()) {
        return false;
    }
    return Port().Purge(input, output);
}

void CComPortImpl::OnDataAvailable() {
    MethodGuardDrop([this] {
        if (!m_lineUp || !Port().IsOpen()) {
            ThrowVexError(VEX_ERR_PORT_CLOSED);
        }
        const uint64_t takenBefore = Port().InputTakenCount();
        RunReadHandler();
        // Bytes still queued bring the dispatch thread back at once, as long as the handler
        // took some: one that takes none would otherwise spin on them. Untaken bytes wait for
        // the next character, as with the line down.
        if (QueuedInputBytes() > 0 && Port().InputTakenCount() != takenBefore) {
            m_receiveEvent.Set();
        }
        return S_OK;
    });
}

void CComPortImpl::RunReadHandler() {
    switch (m_readMode) {
    case ReadModeText:
        ReadTextInput();
        break;
    case ReadModeFrame:
        ReadFrameInput();
        break;
    case ReadModeRaw:
        ReadRawInput();
        break;
    }
}

void CComPortImpl::ResetLineEvents() {
    for (CEvent* event : {&m_stopEvent, &m_receiveEvent, &m_ctsOnEvent, &m_ctsOffEvent}) {
        event->Reset();
    }
}

bool CComPortImpl::StartThreads() {
    return MethodGuardOr(false, [this] {
        m_stop = false;
        ResetLineEvents();
        // The comm-event thread runs above normal priority where the system lets a process
        // raise its own threads, so that line events are taken at once. No pause after the
        // start: the line wait is level-triggered, so characters that come before the
        // comm-event thread first waits are still seen.
        // Both threads keep to the opener's processor (see CProcessor for how firmly): the
        // comm-event thread wakes the dispatch thread and waits again, so they never need two,
        // and every frame in and every acknowledgement passes that wake-up on a processor that
        // is awake.
        const CProcessor processor = CProcessor::OfCallingThread();
        const bool commEventStarted = m_commEventThread.Start([this, processor] {
            processor.KeepCallingThread();
            RaiseCallingThreadPriority();
            CommEventThread();
        });
        const bool dispatchStarted = m_dispatchThread.Start([this, processor] {
            processor.KeepCallingThread();
            DispatchThread();
        });
        return commEventStarted && dispatchStarted;
    });
}

// The threads cannot be stopped from outside, and a thread left running would use the port
// after it is gone; but every wait they make ends on CancelWaits and the stop event, at once
// or within the device's bounded wait for a driver that does not end an operation when asked,
// so they are waited for until they end.
bool CComPortImpl::StopThreads() {
    MethodGuardDrop([this] {
        m_stop = true;
        Port().CancelWaits();
        m_stopEvent.Set();
        m_dispatchThread.Join(INFINITE);
        m_commEventThread.Join(INFINITE);
        return S_OK;
    });
    return true;
}

// What the device met in ended waits and at its close, one log line a note.
void CComPortImpl::LogDeviceNotes() {
    const std::string notes = Port().TakeNotes();
    for (size_t start = 0, end; start < notes.size(); start = end + 1) {
        end = notes.find('\n', start);
        if (end == std::string::npos) {
            end = notes.size();
        }
        VexLogDump(ModuleInfo, (m_portName + ": " + notes.substr(start, end - start)).c_str());
    }
}

void CComPortImpl::CommEventThread() {
    MethodGuardDrop([this] {
        while (!m_stop && Port().IsOpen()) {
            const uint32_t events = Port().WaitLineEvents();
            if ((events & kLinePortError) != 0) {
                EndOnPortError();
                break;
            }
            if (m_stop || (events & kLineCancelled) != 0) {
                break;
            }
            // An event with both is taken as the CTS change alone; the device names the
            // characters at the next wait.
            if ((events & kLineCtsChanged) != 0) {
                SignalCts();
            } else if ((events & kLineReceived) != 0) {
                m_receiveEvent.Set();
            }
        }
        return S_OK;
    });
}

void CComPortImpl::SignalCts() {
    uint32_t status = 0;
    if (!GetModemStatus(status)) {
        EndOnPortError();
        return;
    }
    const bool ctsOn = (status & MS_CTS_ON) != 0;
    if (!ctsOn) {
        LogNetworkLoss();
    }
    (ctsOn ? m_ctsOnEvent : m_ctsOffEvent).Set();
}

void CComPortImpl::EndOnPortError() {
    m_stopEvent.Set();
    m_stop = true;
    OnPortError();
}

void CComPortImpl::DispatchThread() {
    MethodGuardDrop([this] {
        CEvent* const waitList[] = {&m_stopEvent, &m_receiveEvent, &m_ctsOnEvent, &m_ctsOffEvent};
        for (;;) {
            switch (WaitForAny(waitList, std::size(waitList), INFINITE)) {
            case kStopIndex:
                return S_OK;
            case kReceiveIndex:
                m_receiveEvent.Reset();
                OnDataAvailable();
                break;
            case kCtsOnIndex:
                OnLineUp();
                m_lineUp = true;
                m_ctsOnEvent.Reset();
                break;
            case kCtsOffIndex:
                if (m_lineUp.exchange(false)) {
                    OnLineDown();
                }
                m_ctsOffEvent.Reset();
                break;
            default:
                break;
            }
        }
    });
}

// The wire trace and the reporter. A trace that cannot be written (no regular file, a link where
// the module named the file, a FIFO that nobody reads) is logged and left off: the port works
// the same without it.
void CComPortImpl::StartReporting(const std::string& path) {
    const CLinkCounters* counters = ReportedCounters();
    std::unique_ptr<CWireTrace> trace = OpenTrace();
    if ((counters == nullptr && trace == nullptr) ||
        !m_reporter.Start(m_portName, counters, trace.get()) || trace == nullptr) {
        return;
    }
    CAutoLock lock(&m_writeLock);
    m_tracedLine = std::make_unique<CTracedLine>(*m_line, std::move(trace), OpenRecord(path));
    m_port = m_tracedLine.get();
}

// The trace the settings ask for; null when there is none or it cannot be written.
std::unique_ptr<CWireTrace> CComPortImpl::OpenTrace() {
    TraceSettings settings = ReadTraceSettings(m_portName);
    if (settings.path.empty()) {
        return nullptr;
    }
    auto trace = std::make_unique<CWireTrace>(std::move(settings));
    if (!trace->OpenFile()) {
        VexLogDump(ModuleInfo, (m_portName + " trace cannot be written: " + trace->Path() + ": " +
                                trace->FileProblem())
                                   .c_str());
        return nullptr;
    }
    return trace;
}

// The port, its device, the line settings and, for a device that is a link, what it leads to:
// the link is the name the port knows, its target the device a person looks for.
std::string CComPortImpl::OpenRecord(const std::string& path) const {
    const std::string target = ComLinkTarget(path);
    return m_portName + " " + TraceField(path) + " " + std::to_string(kOpenBaudRate) + " 8N1" +
           (target.empty() ? "" : " " + TraceField(target));
}

void CComPortImpl::StopReporting() {
    if (!m_reporter.IsRunning()) {
        return;
    }
    {
        CAutoLock lock(&m_writeLock);
        if (m_tracedLine != nullptr && &Port() == m_tracedLine.get()) {
            m_tracedLine->EndTrace();
            m_port = m_line.get();
        }
    }
    if (const CLinkCounters* counters = ReportedCounters()) {
        VexLogDump(ModuleInfo, LinkCountersLogLine(m_portName, counters->Values()).c_str());
    }
    m_reporter.Stop();
}
