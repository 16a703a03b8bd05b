// The server side of TCP for the host-side programs: a listening socket on an address of the
// machine, its clients taken one at a time, and non-blocking sends that never raise SIGPIPE.
#pragma once

#include "tools/platform/Descriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>

// True when host (a name or an address) resolves only to loopback addresses.
bool IsLoopbackHost(const std::string& host);

// Listens on host:port (port 0: one the system picks), non-blocking, close-on-exec, with the
// address reusable at once after a close. An invalid descriptor with a reason on failure;
// boundPort is the port listened on.
CDescriptor ListenTcp(const std::string& host, uint16_t port, uint16_t& boundPort,
                      std::string& error);
// A waiting client, non-blocking, close-on-exec and without send delay; invalid when none waits.
CDescriptor AcceptTcpClient(int listenFd);
// One non-blocking send; a closed peer is Ended, not a signal.
TransferResult SendSome(int fd, const uint8_t* data, size_t count);
// Bytes the socket has taken but not yet sent and had acknowledged; 0 when unknown.
size_t UnsentSocketBytes(int fd);
