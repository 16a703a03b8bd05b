#include "serial/NetworkSerialDevice.h"

#include "serial/NetworkAddress.h"

#include <algorithm>
#include <cerrno>

namespace {

// The most bytes taken from the connection at a time.
constexpr size_t kReceiveChunkBytes = 4096;
// The longest wait to send a control message or a negotiation answer.
constexpr uint32_t kControlSendMs = 5000;

std::chrono::steady_clock::time_point After(uint32_t ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// How many data bytes a send of wireBytes of their escaped form carried in full.
size_t DataBytesSent(const uint8_t* data, size_t count, size_t wireBytes) {
    size_t wire = 0;
    size_t taken = 0;
    while (taken < count) {
        wire += data[taken] == telnet::kIac ? 2 : 1;
        if (wire > wireBytes) {
            break;
        }
        ++taken;
    }
    return taken;
}

} // namespace

CNetworkSerialDevice::~CNetworkSerialDevice() {
    Close();
}

bool CNetworkSerialDevice::Open(const std::string& address) {
    Close();
    NetworkAddress parsed;
    std::string failure;
    OpenProblem problem = OpenProblem::Other;
    if (!ParseNetworkAddress(address, parsed, failure)) {
        failure = "'" + address + "' is no HOST:PORT: " + failure;
        problem = OpenProblem::BadAddress;
    } else if (!m_connection.Connect(parsed.host, parsed.port, kConnectMs)) {
        const SystemFailure connectFailure = m_connection.LastFailure();
        problem =
            connectFailure.code == ECONNREFUSED ? OpenProblem::Refused : OpenProblem::Unreachable;
        failure = "cannot connect to " + address + ": " + FailureText(connectFailure);
    }
    CMutexLock lock(m_lock);
    m_failure = failure;
    m_problem = problem;
    return failure.empty();
}

std::string CNetworkSerialDevice::Failure() const {
    CMutexLock lock(m_lock);
    return m_failure;
}

bool CNetworkSerialDevice::Lost() const {
    CMutexLock lock(m_lock);
    return m_lost;
}

bool CNetworkSerialDevice::OwnFailure(LineFailure& failure) const {
    CMutexLock lock(m_lock);
    failure.problem = m_problem;
    failure.text = m_failure;
    return true;
}

// Runs with the port threads stopped, so nothing else uses the state.
void CNetworkSerialDevice::Close() {
    m_connection.Close();
    CMutexLock lock(m_lock);
    m_session = CRfc2217Session();
    m_input.clear();
    m_announced = 0;
    m_rate = 0;
    m_lost = false;
    m_lastCts = true;
    m_cancelled = false;
    m_failure.clear();
    m_problem = OpenProblem::Other;
}

bool CNetworkSerialDevice::SetRawLine(uint32_t baudRate) {
    std::vector<uint8_t> offer;
    {
        CMutexLock lock(m_lock);
        m_rate = baudRate;
        offer = m_session.Start(baudRate);
    }
    return SendControl(offer) && Negotiate(After(kNegotiationMs));
}

// Takes the server's bytes until it confirmed the rate, or the session failed or the time ran
// out. Runs before the port threads start, so it is the only one that takes input.
bool CNetworkSerialDevice::Negotiate(Clock::time_point deadline) {
    for (;;) {
        {
            CMutexLock lock(m_lock);
            if (m_session.Ready()) {
                return true;
            }
            if (m_lost) {
                return false;
            }
        }
        const int leftMs = RemainingMs(deadline);
        const TcpWait wait =
            leftMs > 0 ? m_connection.Wait(InputInterest(), leftMs, false) : TcpWait::TimedOut;
        if (wait == TcpWait::Ready) {
            Pump();
        } else if (wait != TcpWait::Woken) {
            Lose("the server did not answer the line settings", OpenProblem::Silent);
            return false;
        }
    }
}

bool CNetworkSerialDevice::GetBaudRate(uint32_t& baudRate) const {
    CMutexLock lock(m_lock);
    baudRate = m_rate;
    return IsOpen();
}

bool CNetworkSerialDevice::SetBaudRate(uint32_t baudRate) {
    std::vector<uint8_t> request;
    {
        CMutexLock lock(m_lock);
        if (m_lost) {
            return false;
        }
        m_rate = baudRate;
        request = m_session.SetBaudRate(baudRate);
    }
    return SendControl(request);
}

void CNetworkSerialDevice::SetTimeouts(const SerialTimeouts& timeouts) {
    CMutexLock lock(m_timeoutsLock);
    m_timeouts = timeouts;
}

SerialTransfer CNetworkSerialDevice::Read(uint8_t* buffer, size_t count, uint32_t limitMs) {
    SerialTimeouts timeouts;
    {
        CMutexLock lock(m_timeoutsLock);
        timeouts = m_timeouts;
    }
    const Clock::time_point deadline = After(TransferLimitMs(
        timeouts.readTotalConstantMs, timeouts.readTotalMultiplierMs, count, limitMs));
    SerialTransfer result;
    while (result.bytes < count) {
        const size_t took = Take(buffer + result.bytes, count - result.bytes);
        result.bytes += took;
        if (result.bytes == count) {
            break;
        }
        Clock::time_point until = deadline;
        if (timeouts.readIntervalMs != 0 && result.bytes > 0) {
            until = std::min(until, After(timeouts.readIntervalMs));
        }
        if (took == 0 && !WaitForInput(until)) {
            CMutexLock lock(m_lock);
            result.failed = m_lost && m_input.empty();
            break;
        }
    }
    return result;
}

size_t CNetworkSerialDevice::Take(uint8_t* buffer, size_t count) {
    bool wasFull = false;
    size_t took = 0;
    {
        CMutexLock lock(m_lock);
        took = std::min(count, m_input.size());
        if (took == 0) {
            return 0;
        }
        wasFull = InputRoomLocked() == 0;
        std::copy_n(m_input.begin(), took, buffer);
        m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(took));
        m_announced -= std::min(m_announced, took);
        ++m_inputTaken;
    }
    if (wasFull) {
        m_connection.Wake(); // the line wait stopped taking input while the buffer was full
    }
    return took;
}

// Waits until input is queued; false when the time ran out, the line is lost or waits were
// cancelled. The comm-event thread takes the input from the connection.
bool CNetworkSerialDevice::WaitForInput(Clock::time_point deadline) {
    CMutexLock lock(m_lock);
    lock.WaitUntil(m_changed, deadline, [this]() VEX_REQUIRES(m_lock) {
        return !m_input.empty() || m_lost || m_cancelled;
    });
    return !m_input.empty();
}

SerialTransfer CNetworkSerialDevice::Write(const uint8_t* data, size_t count, uint32_t limitMs) {
    SerialTimeouts timeouts;
    {
        CMutexLock lock(m_timeoutsLock);
        timeouts = m_timeouts;
    }
    const Clock::time_point deadline = After(TransferLimitMs(
        timeouts.writeTotalConstantMs, timeouts.writeTotalMultiplierMs, count, limitMs));
    const Sent sent = SendAll(CRfc2217Session::Data(data, count), deadline);
    SerialTransfer result;
    result.bytes = DataBytesSent(data, count, sent.bytes);
    result.failed = sent.failed;
    return result;
}

CNetworkSerialDevice::Sent CNetworkSerialDevice::SendAll(const std::vector<uint8_t>& bytes,
                                                         Clock::time_point deadline) {
    CMutexLock sending(m_sendLock);
    Sent sent;
    while (sent.bytes < bytes.size()) {
        const ssize_t put = m_connection.Send(bytes.data() + sent.bytes, bytes.size() - sent.bytes);
        if (put > 0) {
            sent.bytes += static_cast<size_t>(put);
            continue;
        }
        if (put < 0) {
            Lose("the connection ended");
            sent.failed = true;
            break;
        }
        const int leftMs = RemainingMs(deadline);
        if (leftMs == 0 ||
            m_connection.Wait(TcpInterest::Output, leftMs, false) != TcpWait::Ready) {
            break;
        }
    }
    return sent;
}

bool CNetworkSerialDevice::SendControl(const std::vector<uint8_t>& bytes) {
    return SendAll(bytes, After(kControlSendMs)).bytes == bytes.size();
}

bool CNetworkSerialDevice::Purge(bool input, bool output) {
    std::vector<uint8_t> request;
    {
        CMutexLock lock(m_lock);
        if (input) {
            if (InputRoomLocked() == 0) {
                m_connection.Wake();
            }
            m_input.clear();
            m_announced = 0;
            ++m_inputTaken;
        }
        if (m_lost) {
            return true;
        }
        request = m_session.Purge(input, output);
    }
    return SendControl(request);
}

bool CNetworkSerialDevice::QueuedInputBytes(uint32_t& count) const {
    CMutexLock lock(m_lock);
    count = static_cast<uint32_t>(m_input.size());
    return IsOpen();
}

uint64_t CNetworkSerialDevice::InputTakenCount() const {
    CMutexLock lock(m_lock);
    return m_inputTaken;
}

bool CNetworkSerialDevice::ReadCts(bool& cts) {
    CMutexLock lock(m_lock);
    cts = !m_lost && m_session.Cts();
    return IsOpen();
}

uint32_t CNetworkSerialDevice::WaitLineEvents() {
    for (;;) {
        bool lost = false;
        {
            CMutexLock lock(m_lock);
            if (m_cancelled) {
                return kLineCancelled;
            }
            const uint32_t events = PendingLineEvents();
            if (events != 0) {
                return events;
            }
            lost = m_lost;
        }
        // A lost line is no longer read, and a full buffer not until a read makes room: only
        // a wake or a cancel ends the wait then.
        const TcpWait wait =
            m_connection.Wait(lost ? TcpInterest::None : InputInterest(), -1, true);
        if (wait == TcpWait::Cancelled) {
            return kLineCancelled;
        }
        if (wait == TcpWait::Failed) {
            return kLinePortError;
        }
        if (wait == TcpWait::Ready) {
            Pump();
        }
    }
}

// Called with m_lock held: a CTS change first, then input no wait has reported yet.
uint32_t CNetworkSerialDevice::PendingLineEvents() {
    const bool cts = !m_lost && m_session.Cts();
    if (cts != m_lastCts) {
        m_lastCts = cts;
        return kLineCtsChanged;
    }
    if (!m_lost && m_input.size() > m_announced) {
        m_announced = m_input.size();
        return kLineReceived;
    }
    return 0;
}

size_t CNetworkSerialDevice::InputRoomLocked() const {
    return kInputBufferBytes - std::min(kInputBufferBytes, m_input.size());
}

// The room for input; none once the line is lost, which is no longer read.
size_t CNetworkSerialDevice::InputRoom() const {
    CMutexLock lock(m_lock);
    return m_lost ? 0 : InputRoomLocked();
}

// Input while the buffer has room for it; otherwise only a wake (a read made room) or a cancel.
TcpInterest CNetworkSerialDevice::InputInterest() {
    return InputRoom() > 0 ? TcpInterest::Input : TcpInterest::None;
}

// Takes one chunk of what the connection holds, as far as the buffer has room, decodes it and
// sends the answers it needs. One chunk at a time, so that the lock is never held for longer
// than a chunk's decoding, however long the server keeps the connection readable, and the
// answers to send never exceed what one chunk asks for. True when something changed.
bool CNetworkSerialDevice::Pump() {
    uint8_t chunk[kReceiveChunkBytes];
    // Only this thread adds input, so the room can only grow until the chunk is decoded; and
    // decoding never makes more bytes than it was given, so what is taken fits the buffer.
    const size_t room = std::min(sizeof chunk, InputRoom());
    const ssize_t got = room > 0 ? m_connection.Receive(chunk, room) : 0;
    if (got == 0) {
        return false;
    }
    std::vector<uint8_t> answers;
    {
        CMutexLock lock(m_lock);
        if (got < 0) {
            LoseLocked("the connection ended");
        } else if (!m_lost) {
            DecodeLocked(chunk, static_cast<size_t>(got), answers);
        }
        m_changed.notify_all();
    }
    if (!answers.empty()) {
        SendControl(answers);
    }
    m_connection.Wake();
    return true;
}

// Called with m_lock held.
void CNetworkSerialDevice::DecodeLocked(const uint8_t* bytes, size_t count,
                                        std::vector<uint8_t>& answers) {
    std::vector<uint8_t> data;
    m_session.Receive(bytes, count, data, answers);
    m_input.insert(m_input.end(), data.begin(), data.end());
    if (m_session.RateRefused()) {
        LoseLocked("the server refused the rate");
    } else if (m_session.RefusalIgnored()) {
        LoseLocked("the server kept asking for a refused option");
    } else if (m_session.Failed()) {
        LoseLocked("the server broke the protocol");
    }
}

void CNetworkSerialDevice::Lose(const char* why, OpenProblem problem) {
    CMutexLock lock(m_lock);
    LoseLocked(why, problem);
}

void CNetworkSerialDevice::LoseLocked(const char* why, OpenProblem problem) {
    if (!m_lost) {
        m_lost = true;
        m_failure = why;
        m_problem = problem;
    }
    m_changed.notify_all();
}

void CNetworkSerialDevice::CancelWaits() {
    m_connection.CancelWaits();
    CMutexLock lock(m_lock);
    m_cancelled = true;
    m_changed.notify_all();
}
