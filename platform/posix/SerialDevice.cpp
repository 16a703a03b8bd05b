#include "platform/SerialDevice.h"

#include "platform/Mutex.h"
#include "platform/SystemFailure.h"
#include "platform/ThreadAnnotations.h"
#include "platform/posix/ModemLineSource.h"
#include "platform/posix/SerialAdapter.h"
#include "platform/posix/TermiosLine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The end of a transfer: limitMs, or sooner the total time-out of constant + multiplier per
// byte when one is set.
Clock::time_point TotalDeadline(uint32_t constantMs, uint32_t multiplierMs, size_t count,
                                uint32_t limitMs) {
    return Clock::now() +
           std::chrono::milliseconds(TransferLimitMs(constantMs, multiplierMs, count, limitMs));
}

uint32_t RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

void CloseIfOpen(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

void Signal(int eventFd) {
    const uint64_t one = 1;
    if (eventFd >= 0) {
        static_cast<void>(write(eventFd, &one, sizeof one));
    }
}

// Adds fd to an epoll set for input; edge-triggered when asked.
bool WatchForInput(int epollFd, int fd, bool edgeTriggered) {
    epoll_event event{};
    event.events = EPOLLIN | (edgeTriggered ? EPOLLET : 0u);
    event.data.fd = fd;
    return epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) == 0;
}

class CDeviceModemLines final : public CModemLineSource {
public:
    bool ReadCts(int fd, bool& cts) override {
        int bits = 0;
        if (ioctl(fd, TIOCMGET, &bits) != 0) {
            return false;
        }
        cts = (bits & TIOCM_CTS) != 0;
        return true;
    }

    bool RaiseDtrRts(int fd) override {
        const int bits = TIOCM_DTR | TIOCM_RTS;
        return ioctl(fd, TIOCMBIS, &bits) == 0;
    }
};

CModemLineSource& DeviceModemLines() {
    static CDeviceModemLines lines;
    return lines;
}

} // namespace

// The device through termios and its descriptors: the modem lines' source and the state of the
// line wait.
class CPosixSerialLine final : public CSerialDevice::CSystemLine {
public:
    // How often CTS is read on a device with modem lines.
    static constexpr uint32_t kLinePollMs = 100;

    ~CPosixSerialLine() override;

    bool Open(const std::string& path, CModemLineSource* modemLines) override;
    SystemFailure LastFailure() const override { return m_failure; }
    void Close() override;
    bool IsOpen() const override { return m_fd >= 0; }
    bool SetRawLine(uint32_t baudRate) override;
    bool GetBaudRate(uint32_t& baudRate) const override;
    bool SetBaudRate(uint32_t baudRate) override;
    void SetTimeouts(const SerialTimeouts& timeouts) override;
    SerialTransfer Read(uint8_t* buffer, size_t count, uint32_t limitMs) override;
    SerialTransfer Write(const uint8_t* data, size_t count, uint32_t limitMs) override;
    bool Purge(bool input, bool output) override;
    bool QueuedInputBytes(uint32_t& count) const override;
    uint64_t InputTakenCount() const override;
    bool ReadCts(bool& cts) override;
    bool HasModemLines() const override { return m_modemLines; }
    std::string OpenNote() const override { return m_openNote; }
    uint32_t WaitLineEvents() override;
    void CancelWaits() override;

private:
    uint32_t PendingLineEvents();
    uint32_t CtsEvents();
    uint32_t PollLine();
    void StopWatchingDevice();
    bool WaitReady(short events, uint32_t timeoutMs);
    ssize_t ReadSome(uint8_t* buffer, size_t count);
    void TookInput() VEX_REQUIRES(m_inputLock);
    bool LearnModemLines();
    bool WatchLine();
    bool Fail(const char* call);
    SystemFailure RawLineFailure(uint32_t baudRate);
    SystemFailure ApplySettings(const termios& settings);
    void RequestLowLatency(const std::string& path);
    std::string AskForLowLatency();
    void NoteLatencyTimer(const std::string& path);
    void RestoreSerialFlags(int fd);
    SerialTimeouts Timeouts() const;

    // Set by Open and Close on the owner's thread, read by every thread that uses the device.
    std::atomic<int> m_fd{-1};
    // Readable for good once CancelWaits has run: every poll of this device also polls it.
    int m_cancelFd = -1;
    // The line wait's set: the cancel descriptor, and the device edge-triggered, so that the
    // wait wakes when characters arrive and not again while they wait to be read; reading them
    // needs no word to the waiting thread.
    int m_lineWaitFd = -1;
    CModemLineSource* m_modemSource = nullptr;
    bool m_modemLines = false;
    // The driver's serial flags before the open asked for low latency, put back at the close;
    // owned by the opener's thread, as is the note.
    bool m_restoreSerialFlags = false;
    int m_savedSerialFlags = 0;
    std::string m_openNote;
    // Owned by the opener's thread, as the note is.
    SystemFailure m_failure;
    std::atomic<bool> m_cancelled{false};

    // Guards m_timeouts: set by the owner, read by the threads that read and write.
    mutable CMutex m_timeoutsLock;
    SerialTimeouts m_timeouts VEX_GUARDED_BY(m_timeoutsLock);

    // State of the line wait, owned by the waiting thread; m_hungUp is read by ReadCts too.
    bool m_lastCts = false;
    std::atomic<bool> m_hungUp{false};

    // Guards the input accounting below together with the reads and purges that change it,
    // so that "queued > announced" means exactly "characters no wait has reported yet".
    mutable CMutex m_inputLock;
    uint32_t m_announced VEX_GUARDED_BY(m_inputLock) = 0;
    uint64_t m_inputTaken VEX_GUARDED_BY(m_inputLock) = 0;
};

CPosixSerialLine::~CPosixSerialLine() {
    Close();
}

bool CPosixSerialLine::Open(const std::string& path, CModemLineSource* modemLines) {
    Close();
    m_failure = SystemFailure();
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Fail("open");
    }
    // The lock comes before exclusive mode: a second opener that passes TIOCEXCL (root does)
    // fails here and closes its descriptor without touching the first opener's exclusive mode.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        Fail("flock");
        close(fd);
        return false;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        Fail("ioctl TIOCEXCL");
        flock(fd, LOCK_UN);
        close(fd);
        return false;
    }
    m_fd = fd;
    RequestLowLatency(path);
    m_modemSource = modemLines != nullptr ? modemLines : &DeviceModemLines();
    m_cancelled = false;
    m_hungUp = false;
    {
        CMutexLock lock(m_inputLock);
        m_announced = 0;
    }
    SetTimeouts(SerialTimeouts());
    if (!LearnModemLines() || !WatchLine()) {
        Close();
        return false;
    }
    return true;
}

// Reads CTS once: a device that has no modem lines says so (a pseudo-terminal), any other
// failure fails the open.
bool CPosixSerialLine::LearnModemLines() {
    bool cts = true;
    m_modemLines = m_modemSource->ReadCts(m_fd, cts);
    if (!m_modemLines && errno != ENOTTY && errno != EINVAL) {
        return Fail("ioctl TIOCMGET");
    }
    m_lastCts = m_modemLines ? cts : true;
    return true;
}

// Makes the cancel descriptor and the line wait's set.
bool CPosixSerialLine::WatchLine() {
    m_cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_cancelFd < 0) {
        return Fail("eventfd");
    }
    m_lineWaitFd = epoll_create1(EPOLL_CLOEXEC);
    if (m_lineWaitFd < 0) {
        return Fail("epoll_create1");
    }
    if (!WatchForInput(m_lineWaitFd, m_cancelFd, false) ||
        !WatchForInput(m_lineWaitFd, m_fd, true)) {
        return Fail("epoll_ctl");
    }
    return true;
}

bool CPosixSerialLine::Fail(const char* call) {
    m_failure = LastSystemFailure(call);
    return false;
}

void CPosixSerialLine::Close() {
    const int fd = m_fd.exchange(-1);
    if (fd >= 0) {
        // Exclusive mode belongs to the terminal, not to the descriptor: left set, it would
        // keep out every later opener who is not root while the far end of a pseudo-terminal
        // stays open.
        RestoreSerialFlags(fd);
        ioctl(fd, TIOCNXCL);
        flock(fd, LOCK_UN);
        close(fd);
    }
    CloseIfOpen(m_cancelFd);
    CloseIfOpen(m_lineWaitFd);
    m_modemLines = false;
}

// Notes for the log what the open found of the line's latency: a driver that cannot pass
// received bytes on at once, and an adapter that still holds them back.
void CPosixSerialLine::RequestLowLatency(const std::string& path) {
    m_restoreSerialFlags = false;
    m_openNote = AskForLowLatency();
    NoteLatencyTimer(path);
}

// Asks the driver to pass received bytes on at once (a USB-serial adapter's latency timer then
// drops to 1 ms); what it refused, or empty. The device's other settings are not touched, and
// the flags are put back at the close.
std::string CPosixSerialLine::AskForLowLatency() {
    serial_struct serial{};
    if (ioctl(m_fd, TIOCGSERIAL, &serial) != 0) {
        return "the driver offers no low-latency mode (" +
               FailureText(LastSystemFailure("ioctl TIOCGSERIAL")) + ")";
    }
    if ((serial.flags & ASYNC_LOW_LATENCY) != 0) {
        return "";
    }
    m_savedSerialFlags = serial.flags;
    serial.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(m_fd, TIOCSSERIAL, &serial) != 0) {
        return "the driver refused low-latency mode (" +
               FailureText(LastSystemFailure("ioctl TIOCSSERIAL")) + ")";
    }
    m_restoreSerialFlags = true;
    return "";
}

// An adapter that still holds bytes back for its latency timer slows every acknowledgement.
void CPosixSerialLine::NoteLatencyTimer(const std::string& path) {
    SerialAdapterInfo adapter;
    if (!ReadSerialAdapter(path, adapter) || adapter.latencyTimerMs <= kLowLatencyTimerMs) {
        return;
    }
    m_openNote += std::string(m_openNote.empty() ? "" : "; ") +
                  "the adapter holds received bytes for " + std::to_string(adapter.latencyTimerMs) +
                  " ms before passing them on (its latency timer), which slows every "
                  "acknowledgement: lower it with 'echo 1 | sudo tee " +
                  adapter.latencyTimerPath +
                  "', or for good with the rule 'vexhost udev-rule' prints";
}

void CPosixSerialLine::RestoreSerialFlags(int fd) {
    serial_struct serial{};
    if (m_restoreSerialFlags && ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags = m_savedSerialFlags;
        ioctl(fd, TIOCSSERIAL, &serial);
    }
    m_restoreSerialFlags = false;
}

bool CPosixSerialLine::SetRawLine(uint32_t baudRate) {
    m_failure = RawLineFailure(baudRate);
    return !m_failure.Failed();
}

// Sets the line up as SetRawLine does; the call that failed, or none.
SystemFailure CPosixSerialLine::RawLineFailure(uint32_t baudRate) {
    speed_t speed = 0;
    termios settings{};
    if (!SpeedCode(baudRate, speed)) {
        return SystemFailure{nullptr, EINVAL};
    }
    if (tcgetattr(m_fd, &settings) != 0) {
        return LastSystemFailure("tcgetattr");
    }
    MakeRaw(settings);
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    const SystemFailure applied = ApplySettings(settings);
    if (applied.Failed()) {
        return applied;
    }
    if (m_modemLines && !m_modemSource->RaiseDtrRts(m_fd)) {
        return LastSystemFailure("ioctl TIOCMBIS");
    }
    return SystemFailure();
}

bool CPosixSerialLine::GetBaudRate(uint32_t& baudRate) const {
    termios settings{};
    if (tcgetattr(m_fd, &settings) != 0) {
        return false;
    }
    if (!SpeedRate(cfgetospeed(&settings), baudRate)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

bool CPosixSerialLine::SetBaudRate(uint32_t baudRate) {
    speed_t speed = 0;
    termios settings{};
    if (!SpeedCode(baudRate, speed) || tcgetattr(m_fd, &settings) != 0) {
        return false;
    }
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    return !ApplySettings(settings).Failed();
}

// tcsetattr succeeds when any part of the settings was taken, so they are read back; settings
// taken in part are a tcsetattr that failed with EINVAL.
SystemFailure CPosixSerialLine::ApplySettings(const termios& settings) {
    constexpr tcflag_t kLineFlags = CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD;
    termios applied{};
    if (tcsetattr(m_fd, TCSANOW, &settings) != 0) {
        return LastSystemFailure("tcsetattr");
    }
    if (tcgetattr(m_fd, &applied) != 0) {
        return LastSystemFailure("tcgetattr");
    }
    if (cfgetospeed(&applied) != cfgetospeed(&settings) ||
        (applied.c_cflag & kLineFlags) != (settings.c_cflag & kLineFlags)) {
        errno = EINVAL;
        return LastSystemFailure("tcsetattr");
    }
    return SystemFailure();
}

void CPosixSerialLine::SetTimeouts(const SerialTimeouts& timeouts) {
    CMutexLock lock(m_timeoutsLock);
    m_timeouts = timeouts;
}

SerialTimeouts CPosixSerialLine::Timeouts() const {
    CMutexLock lock(m_timeoutsLock);
    return m_timeouts;
}

SerialTransfer CPosixSerialLine::Read(uint8_t* buffer, size_t count, uint32_t limitMs) {
    const SerialTimeouts timeouts = Timeouts();
    const Clock::time_point deadline =
        TotalDeadline(timeouts.readTotalConstantMs, timeouts.readTotalMultiplierMs, count, limitMs);
    const auto interval = std::chrono::milliseconds(timeouts.readIntervalMs);
    SerialTransfer result;
    Clock::time_point lastByte;
    while (result.bytes < count) {
        const ssize_t got = ReadSome(buffer + result.bytes, count - result.bytes);
        if (got > 0) {
            result.bytes += static_cast<size_t>(got);
            lastByte = Clock::now();
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got == 0 || errno != EAGAIN) { // 0: the line was hung up
            result.failed = true;
            break;
        }
        uint32_t waitMs = RemainingMs(deadline);
        if (timeouts.readIntervalMs != 0 && result.bytes > 0) {
            waitMs = std::min(waitMs, RemainingMs(lastByte + interval));
        }
        if (waitMs == 0 || !WaitReady(POLLIN, waitMs)) {
            break;
        }
    }
    return result;
}

SerialTransfer CPosixSerialLine::Write(const uint8_t* data, size_t count, uint32_t limitMs) {
    const SerialTimeouts timeouts = Timeouts();
    const Clock::time_point deadline = TotalDeadline(
        timeouts.writeTotalConstantMs, timeouts.writeTotalMultiplierMs, count, limitMs);
    SerialTransfer result;
    while (result.bytes < count) {
        const ssize_t put = write(m_fd, data + result.bytes, count - result.bytes);
        if (put > 0) {
            result.bytes += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put == 0 || errno != EAGAIN) {
            result.failed = true;
            break;
        }
        const uint32_t waitMs = RemainingMs(deadline);
        if (waitMs == 0 || !WaitReady(POLLOUT, waitMs)) {
            break;
        }
    }
    return result;
}

// True when the device is ready for the events; false on time-out, cancellation, or a line
// that reports only a hang-up or an error.
bool CPosixSerialLine::WaitReady(short events, uint32_t timeoutMs) {
    pollfd fds[] = {{m_fd, events, 0}, {m_cancelFd, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(timeoutMs)) < 0) {
        return errno == EINTR;
    }
    return fds[1].revents == 0 && (fds[0].revents & events) != 0;
}

ssize_t CPosixSerialLine::ReadSome(uint8_t* buffer, size_t count) {
    CMutexLock lock(m_inputLock);
    const ssize_t got = read(m_fd, buffer, count);
    if (got > 0) {
        const int error = errno;
        m_announced -= std::min(m_announced, static_cast<uint32_t>(got));
        TookInput();
        errno = error;
    }
    return got;
}

void CPosixSerialLine::TookInput() {
    ++m_inputTaken;
}

bool CPosixSerialLine::Purge(bool input, bool output) {
    if (!input && !output) {
        return true;
    }
    const int queue = !output ? TCIFLUSH : !input ? TCOFLUSH : TCIOFLUSH;
    CMutexLock lock(m_inputLock);
    if (tcflush(m_fd, queue) != 0) {
        return false;
    }
    if (input) {
        m_announced = 0;
        TookInput();
    }
    return true;
}

bool CPosixSerialLine::QueuedInputBytes(uint32_t& count) const {
    int queued = 0;
    if (ioctl(m_fd, FIONREAD, &queued) != 0 || queued < 0) {
        return false;
    }
    count = static_cast<uint32_t>(queued);
    return true;
}

uint64_t CPosixSerialLine::InputTakenCount() const {
    CMutexLock lock(m_inputLock);
    return m_inputTaken;
}

bool CPosixSerialLine::ReadCts(bool& cts) {
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    if (!m_modemLines) {
        cts = !m_hungUp;
        return true;
    }
    return m_modemSource->ReadCts(m_fd, cts);
}

uint32_t CPosixSerialLine::WaitLineEvents() {
    for (;;) {
        if (m_cancelled) {
            return kLineCancelled;
        }
        uint32_t events = PendingLineEvents();
        if (events == 0) {
            events = PollLine();
        }
        if (events != 0) {
            return events;
        }
    }
}

// What changed since the last report: CTS first, then characters that no report has named.
uint32_t CPosixSerialLine::PendingLineEvents() {
    const uint32_t ctsEvents = CtsEvents();
    if (ctsEvents != 0 || m_hungUp) { // nothing arrives after a hang-up
        return ctsEvents;
    }
    CMutexLock lock(m_inputLock);
    uint32_t queued = 0;
    if (!QueuedInputBytes(queued)) {
        // Without modem lines, a queue that fails with EIO is the far end gone: the hang-up
        // can show here before poll reports it.
        if (m_modemLines || errno != EIO) {
            return kLinePortError;
        }
        m_hungUp = true;
        StopWatchingDevice();
        return CtsEvents();
    }
    if (queued > m_announced) {
        m_announced = queued;
        return kLineReceived;
    }
    return 0;
}

uint32_t CPosixSerialLine::CtsEvents() {
    bool cts = false;
    if (!ReadCts(cts)) {
        return kLinePortError;
    }
    if (cts == m_lastCts) {
        return 0;
    }
    m_lastCts = cts;
    return kLineCtsChanged;
}

// One wait on the cancel descriptor and the device. The device is watched edge-triggered: the
// wait ends when characters arrive, not while earlier ones wait to be read, so the caller tells
// new from old by the queue count alone. It times out while CTS must be read. A hung-up line
// stays readable for good, so it is no longer watched.
uint32_t CPosixSerialLine::PollLine() {
    epoll_event ready[2];
    const int timeoutMs = m_modemLines ? static_cast<int>(kLinePollMs) : -1;
    const int count = epoll_wait(m_lineWaitFd, ready, 2, timeoutMs);
    if (count < 0) {
        return errno == EINTR ? 0 : kLinePortError;
    }
    uint32_t device = 0;
    for (int i = 0; i < count; ++i) {
        if (ready[i].data.fd == m_cancelFd) {
            return kLineCancelled;
        }
        device = ready[i].events;
    }
    // A hung-up terminal also reports EPOLLERR; without modem lines the hang-up is the far end
    // going away, with them it is the device itself.
    if ((device & EPOLLHUP) != 0) {
        if (m_modemLines) {
            return kLinePortError;
        }
        m_hungUp = true;
        StopWatchingDevice();
        return 0;
    }
    return (device & EPOLLERR) != 0 ? kLinePortError : 0;
}

void CPosixSerialLine::StopWatchingDevice() {
    static_cast<void>(epoll_ctl(m_lineWaitFd, EPOLL_CTL_DEL, m_fd.load(), nullptr));
}

void CPosixSerialLine::CancelWaits() {
    m_cancelled = true;
    Signal(m_cancelFd);
}

std::unique_ptr<CSerialDevice::CSystemLine> CSerialDevice::MakeSystemLine() {
    return std::make_unique<CPosixSerialLine>();
}
