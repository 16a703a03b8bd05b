// The phone's end of the serial line as the phone's event loop sees it: a byte stream it waits
// on, reads and writes without blocking, brings up and hangs up. A terminal line (a pseudo-
// terminal or a device) and a network serial server line both serve it.
#pragma once

#include "tools/platform/Descriptor.h"
#include "tools/vexphone/PhoneClock.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CPhoneLine {
public:
    CPhoneLine() = default;
    CPhoneLine(const CPhoneLine&) = delete;
    CPhoneLine& operator=(const CPhoneLine&) = delete;
    virtual ~CPhoneLine() = default;

    // Brings the line up; false with a reason on failure.
    virtual bool Open(std::string& error) = 0;
    // Closes the line, which the far end sees as a hang-up.
    virtual void HangUp() = 0;
    // Lets go of everything, also what HangUp keeps.
    virtual void Close() = 0;
    virtual bool IsUp() const = 0;

    // What the event loop waits on; it also waits for room to write while HasBacklog.
    virtual int Fd() const = 0;
    virtual bool HasBacklog() const { return false; }
    // The descriptor read as hung up: true when that ends the line (the phone hangs up), false
    // when the line dealt with it itself.
    virtual bool TakeHangUp() { return true; }
    // Serial data in and out, without blocking.
    virtual TransferResult Read(uint8_t* buffer, size_t count) = 0;
    virtual TransferResult Write(const uint8_t* data, size_t count) = 0;

    // Timed work of the line, and when it is next due.
    virtual void Poll(PhoneTime) {}
    virtual PhoneTime NextDeadline() const { return PhoneTime::max(); }
    // True once each time a new far end has taken the line since the last call: the phone
    // starts afresh for it.
    virtual bool TakeNewSession() { return false; }
    // Sets the CTS line the far end sees; false when this line cannot show it.
    virtual bool SetCts(bool) { return false; }

    // What the far end opens (a path, or the server's address).
    virtual const std::string& Path() const = 0;
    // The line's baud rate as the far end set it; 0 when unknown.
    virtual unsigned BaudRate() const = 0;
    // Bytes written that the far end has not taken yet.
    virtual size_t BytesInFlight() const = 0;
    // A line whose speed is the phone's own follows the phone's mode; others ignore it.
    virtual void SetOwnBaudRate(unsigned) {}
};
