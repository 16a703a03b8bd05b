// A serial device opened for exclusive use: line settings, reads and writes with time-outs,
// queued-input counts, purging, the CTS line and a cancellable wait for line events. The only
// place that knows the system's serial calls (termios on POSIX, the communication calls with
// overlapped I/O on Windows).
#pragma once

#include "platform/LineDevice.h"
#include "platform/SystemFailure.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A stand-in for a POSIX device's modem lines (platform/posix/ModemLineSource.h). Windows
// drivers report the lines themselves, and there a device takes no stand-in.
class CModemLineSource;

class CSerialDevice final : public CLineDevice {
public:
    CSerialDevice();
    CSerialDevice(const CSerialDevice&) = delete;
    CSerialDevice& operator=(const CSerialDevice&) = delete;
    ~CSerialDevice() override;

    // Opens the device for exclusive reading and writing (a second opener fails, also as root
    // on POSIX) and learns whether it has modem lines. A null source reads the device's own
    // lines; a given one must outlive the open device, and Windows refuses one. False on
    // failure; see LastFailure.
    bool Open(const std::string& path, CModemLineSource* modemLines);
    // The call that made the last Open or SetRawLine fail; read on the opener's thread.
    SystemFailure LastFailure() const override;
    // Releases exclusive use and closes the device; harmless when it is closed. On Windows the
    // caller has ended every wait first.
    void Close() override;
    bool IsOpen() const override;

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

    // CTS from the modem lines; on a POSIX device without them it is on until the far end
    // hangs up.
    bool ReadCts(bool& cts) override;
    bool HasModemLines() const;
    std::string OpenNote() const override;
    std::string TakeNotes() override;

    // Waits for the next line events (see the kLine bits); one thread at a time. On a POSIX
    // device without modem lines a hang-up of the far end is a CTS change to off, after which
    // the device is no longer watched.
    uint32_t WaitLineEvents() override;
    // Ends every wait of Read, Write and WaitLineEvents at once, until the next Open.
    void CancelWaits() override;

    // What each system builds the device on: a line that also opens a device by its path and
    // knows whether it has modem lines. Made once with the device.
    class CSystemLine : public CLineDevice {
    public:
        virtual bool Open(const std::string& path, CModemLineSource* modemLines) = 0;
        virtual bool HasModemLines() const = 0;
    };

private:
    // Defined by each system's implementation.
    static std::unique_ptr<CSystemLine> MakeSystemLine();

    std::unique_ptr<CSystemLine> m_line;
};
