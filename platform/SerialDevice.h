// A serial device opened for exclusive use: line settings, reads and writes with time-outs,
// queued-input counts, purging, the CTS line and a cancellable wait for line events. The only
// place that knows termios.
#pragma once

#include "platform/LineDevice.h"
#include "platform/Mutex.h"
#include "platform/SystemFailure.h"
#include "platform/ThreadAnnotations.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

struct termios;

// Where the modem lines are read and set. The device's own lines are the default; tests use a
// stand-in to play CTS on a pseudo-terminal, which has no modem lines.
class CModemLineSource {
public:
    virtual ~CModemLineSource() = default;
    // Reads CTS. False with errno set when it cannot: ENOTTY or EINVAL mean "no modem lines".
    virtual bool ReadCts(int fd, bool& cts) = 0;
    // Turns DTR and RTS on; false with errno set on failure.
    virtual bool RaiseDtrRts(int fd) = 0;
};

class CSerialDevice final : public CLineDevice {
public:
    // How often CTS is read on a device with modem lines.
    static constexpr uint32_t kLinePollMs = 100;

    CSerialDevice() = default;
    CSerialDevice(const CSerialDevice&) = delete;
    CSerialDevice& operator=(const CSerialDevice&) = delete;
    ~CSerialDevice() override;

    // Opens the device for exclusive reading and writing (a second opener fails, also as root)
    // and learns whether it has modem lines. A null source reads the device's own lines; a
    // given one must outlive the open device. False on failure; see LastFailure.
    bool Open(const std::string& path, CModemLineSource* modemLines);
    // The call that made the last Open or SetRawLine fail; read on the opener's thread.
    SystemFailure LastFailure() const override { return m_failure; }
    // Releases exclusive use and closes the device; harmless when it is closed.
    void Close() override;
    bool IsOpen() const override { return m_fd >= 0; }

    // Raw mode at the given rate: 8 data bits, no parity, one stop bit, no flow control, the
    // receiver on, modem status ignored for the line; DTR and RTS on where there are modem lines.
    bool SetRawLine(uint32_t baudRate) override;
    bool GetBaudRate(uint32_t& baudRate) const override;
    // False for a rate the device does not take.
    bool SetBaudRate(uint32_t baudRate) override;
    void SetTimeouts(const SerialTimeouts& timeouts) override;

    // Reads up to count bytes; ends when count bytes are in, a time-out of SerialTimeouts or
    // limitMs runs out, the line hangs up or waits are cancelled.
    SerialTransfer Read(uint8_t* buffer, size_t count, uint32_t limitMs) override;
    // Writes count bytes; ends early when the write time-out or limitMs runs out or waits are
    // cancelled.
    SerialTransfer Write(const uint8_t* data, size_t count, uint32_t limitMs) override;
    // Discards queued input and/or output.
    bool Purge(bool input, bool output) override;
    // False when the count cannot be read.
    bool QueuedInputBytes(uint32_t& count) const override;
    // Changes each time input is read or discarded, so a caller can tell whether input was taken.
    uint64_t InputTakenCount() const override;

    // CTS from the modem lines; without modem lines it is on until the far end hangs up.
    bool ReadCts(bool& cts) override;
    bool HasModemLines() const { return m_modemLines; }
    std::string OpenNote() const override { return m_openNote; }

    // Waits for the next line events (see the kLine bits); one thread at a time. Without modem
    // lines a hang-up of the far end is a CTS change to off, after which the descriptor is no
    // longer polled.
    uint32_t WaitLineEvents() override;
    // Ends every wait of Read, Write and WaitLineEvents at once, until the next Open.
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
