// Where a POSIX serial device reads and sets its modem lines. The device's own lines are the
// default; tests use a stand-in to play CTS on a pseudo-terminal, which has no modem lines.
#pragma once

class CModemLineSource {
public:
    virtual ~CModemLineSource() = default;
    // Reads CTS. False with errno set when it cannot: ENOTTY or EINVAL mean "no modem lines".
    virtual bool ReadCts(int fd, bool& cts) = 0;
    // Turns DTR and RTS on; false with errno set on failure.
    virtual bool RaiseDtrRts(int fd) = 0;
};
