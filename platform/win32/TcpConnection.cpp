#include "platform/TcpConnection.h"

#include <cerrno>
#include <windows.h>

// The system names its own COM ports, and none of its names leads to a network serial port
// (see ComPortNames.h), so the port layer never connects here: a connection is refused at once
// and every other call finds it closed.

CTcpConnection::~CTcpConnection() = default;

bool CTcpConnection::Connect(const std::string& /*host*/, const std::string& /*port*/,
                             uint32_t /*timeoutMs*/) {
    m_failure = SystemFailure{nullptr, ERROR_NOT_SUPPORTED};
    return false;
}

void CTcpConnection::Close() {}

ssize_t CTcpConnection::Receive(uint8_t* /*buffer*/, size_t /*count*/) {
    errno = ENOTCONN;
    return -1;
}

ssize_t CTcpConnection::Send(const uint8_t* /*data*/, size_t /*count*/) {
    errno = ENOTCONN;
    return -1;
}

TcpWait CTcpConnection::Wait(TcpInterest /*interest*/, int /*timeoutMs*/, bool /*wakeable*/) {
    return TcpWait::Failed;
}

void CTcpConnection::Wake() {}

void CTcpConnection::CancelWaits() {}
