// A TCP connection to HOST:PORT, made with a time-out, with non-blocking sends and receives and
// waits that a cancel ends at once and a wake ends once.
#pragma once

#include "platform/SystemFailure.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

enum class TcpWait : uint8_t {
    Ready,     // the connection is ready for what was waited for (or has ended)
    TimedOut,  // the time ran out
    Woken,     // Wake was called
    Cancelled, // CancelWaits was called
    Failed,    // the wait itself failed
};

// What a wait watches the connection for; None watches only for a wake or a cancel.
enum class TcpInterest : uint8_t { None, Input, Output };

class CTcpConnection {
public:
    CTcpConnection() = default;
    CTcpConnection(const CTcpConnection&) = delete;
    CTcpConnection& operator=(const CTcpConnection&) = delete;
    ~CTcpConnection();

    // Connects to host (a name or an address) and port (a number or a service name) within
    // timeoutMs. False on failure; see LastFailure.
    bool Connect(const std::string& host, const std::string& port, uint32_t timeoutMs);
    // The call that made the last Connect fail: "connect" with ETIMEDOUT when the time ran out,
    // "getaddrinfo" with EHOSTUNREACH when the name does not resolve. Read on the owner's thread.
    SystemFailure LastFailure() const { return m_failure; }
    // Closes the connection; harmless when it is closed.
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Bytes received (> 0), 0 when none are waiting, -1 when the connection ended (errno
    // ECONNRESET also for an orderly end by the peer) or failed.
    ssize_t Receive(uint8_t* buffer, size_t count);
    // Bytes sent (> 0), 0 when the connection takes none now, -1 when it failed.
    ssize_t Send(const uint8_t* data, size_t count);

    // Waits until the connection can be read or written, or has ended, for at most timeoutMs
    // (-1: no limit). Only a wakeable wait ends on Wake.
    TcpWait Wait(TcpInterest interest, int timeoutMs, bool wakeable);
    // Ends the current or next wakeable wait once.
    void Wake();
    // Ends every wait at once, until the next Connect.
    void CancelWaits();

private:
    bool MakeEvents();

    // Set by Connect and Close on the owner's thread, read by every thread that uses it.
    std::atomic<int> m_fd{-1};
    // Readable for good once CancelWaits has run.
    int m_cancelFd = -1;
    // Readable from Wake until a wakeable wait drains it.
    int m_wakeFd = -1;
    // Set by Connect on the owner's thread.
    SystemFailure m_failure;
};
