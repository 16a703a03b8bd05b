#pragma once

#include <cstddef>
#include <string>

// The far end of a line (the phone simulator): a device opened raw 8N1 without flow control,
// non-blocking and not exclusive. On a pseudo-terminal the settings are shared by both sides,
// so either side reads what the other set.

// Opens path for reading and writing in raw 8N1 mode, non-blocking, without becoming its
// controlling terminal; -1 on failure.
int OpenSerialDevice(const std::string& path);
// Baud rate the settings of fd name, 0 when unknown.
unsigned LineBaudRate(int fd);
// Sets both directions to baud; false when the rate is not supported or the call fails.
bool SetLineBaudRate(int fd, unsigned baud);
// Bytes written to the line that its far end has not taken yet: on a pseudo-terminal's slave
// the bytes waiting to be read there, on a device those not yet sent; 0 when unknown.
size_t BytesInFlight(int fd, bool slaveOfPseudoTerminal);

// True when baud is a rate the line settings can name.
bool IsSupportedBaudRate(unsigned baud);
