// A serial line as the port layer uses it, whatever carries it: line settings, reads and
// writes with time-outs, queued-input counts, purging, the CTS line and a cancellable wait for
// line events. A local serial device and a network serial port both offer it; each is opened
// in its own way.
#pragma once

#include "platform/SystemFailure.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

// Read and write time-outs in milliseconds, with the meaning of the usual communication
// time-outs: a total of constant + multiplier per byte asked for, and for reads an interval
// after which a gap between two bytes ends the read. All zero: no time-out of the device's own.
struct SerialTimeouts {
    uint32_t readIntervalMs = 0;
    uint32_t readTotalMultiplierMs = 0;
    uint32_t readTotalConstantMs = 0;
    uint32_t writeTotalMultiplierMs = 0;
    uint32_t writeTotalConstantMs = 0;
};

// The milliseconds a transfer of count bytes may take: limitMs, or sooner the total time-out of
// constant + multiplier per byte when one is set.
inline uint32_t TransferLimitMs(uint32_t constantMs, uint32_t multiplierMs, size_t count,
                                uint32_t limitMs) {
    if (constantMs == 0 && multiplierMs == 0) {
        return limitMs;
    }
    const uint64_t totalMs = constantMs + uint64_t{multiplierMs} * count;
    return static_cast<uint32_t>(std::min<uint64_t>(limitMs, totalMs));
}

// What one read or write moved; failed when the device reported an error (bytes may still
// have moved before it).
struct SerialTransfer {
    size_t bytes = 0;
    bool failed = false;
};

// Why a line did not open, or what ended it.
enum class OpenProblem : uint8_t {
    Missing,     // no device behind the name
    Busy,        // another program holds it
    Denied,      // this user may not open the device
    Refused,     // the network serial server refused the connection
    Unreachable, // the network serial server cannot be reached
    Silent,      // the server never answered the line settings
    BadAddress,  // the mapping names no usable address
    Other,       // any other failure; the detail has the system's text
    Count,
};

// A failure as the line tells it in its own words, for the log, and its kind.
struct LineFailure {
    OpenProblem problem = OpenProblem::Other;
    std::string text;
};

// Results of a wait for line events, as bits.
constexpr uint32_t kLineReceived = 0x1;   // characters arrived that no wait reported yet
constexpr uint32_t kLineCtsChanged = 0x2; // CTS changed; reported alone, before any receive
constexpr uint32_t kLineCancelled = 0x4;  // CancelWaits was called
constexpr uint32_t kLinePortError = 0x8;  // the device can no longer be watched

class CLineDevice {
public:
    virtual ~CLineDevice() = default;

    // Ends the line; harmless when it is closed.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // Raw 8N1 at the given rate, no flow control, DTR and RTS on.
    virtual bool SetRawLine(uint32_t baudRate) = 0;
    virtual bool GetBaudRate(uint32_t& baudRate) const = 0;
    // False for a rate the line does not take.
    virtual bool SetBaudRate(uint32_t baudRate) = 0;
    virtual void SetTimeouts(const SerialTimeouts& timeouts) = 0;

    // Reads up to count bytes; ends when count bytes are in, a time-out of SerialTimeouts or
    // limitMs runs out, the line hangs up or waits are cancelled.
    virtual SerialTransfer Read(uint8_t* buffer, size_t count, uint32_t limitMs) = 0;
    // Writes count bytes; ends early when the write time-out or limitMs runs out or waits are
    // cancelled.
    virtual SerialTransfer Write(const uint8_t* data, size_t count, uint32_t limitMs) = 0;
    // Discards queued input and/or output.
    virtual bool Purge(bool input, bool output) = 0;
    // False when the count cannot be read.
    virtual bool QueuedInputBytes(uint32_t& count) const = 0;
    // Changes each time input is read or discarded, so a caller can tell whether input was taken.
    virtual uint64_t InputTakenCount() const = 0;

    // CTS as the line reports it; a line whose far end is gone reads as CTS off.
    virtual bool ReadCts(bool& cts) = 0;

    // What the last open found that the port's log should tell (a driver without low-latency
    // mode, an adapter that holds bytes back); empty when there is nothing to tell.
    virtual std::string OpenNote() const { return {}; }

    // Waits for the next line events (see the kLine bits); one thread at a time.
    virtual uint32_t WaitLineEvents() = 0;
    // Ends every wait of Read, Write and WaitLineEvents at once, until the next open.
    virtual void CancelWaits() = 0;

    // What the line met that the log should hear of (a driver that did not end an operation
    // when asked), one note a line; empty when there was nothing. Each note is taken once.
    virtual std::string TakeNotes() { return std::string(); }

    // Why the last open or line setup failed, or the line was lost, when the line tells it in
    // its own words (a network port says what its server did); false when the system's error
    // code tells it, as for a local device.
    virtual bool OwnFailure(LineFailure& /*failure*/) const { return false; }
    // The call that made the last open or line setup fail, where the system tells why; none
    // for a line that tells its failures in its own words. Read on the opener's thread.
    virtual SystemFailure LastFailure() const { return {}; }
    // True once the line is lost for good (CTS reads as off from then on); the CTS of a serial
    // device can always rise again.
    virtual bool Lost() const { return false; }
};
