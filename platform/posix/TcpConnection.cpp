#include "platform/TcpConnection.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

void CloseIfOpen(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for a non-blocking connect to end; no failure when it connected.
SystemFailure FinishConnect(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, POLLOUT, 0};
        const int ready = poll(&entry, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return LastSystemFailure("poll");
        }
        if (ready == 0) {
            return SystemFailure{"connect", ETIMEDOUT};
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            return LastSystemFailure("getsockopt");
        }
        return error == 0 ? SystemFailure() : SystemFailure{"connect", error};
    }
}

// A connected non-blocking socket to one address, or -1 with the failed call.
int ConnectTo(const addrinfo& address, Clock::time_point deadline, SystemFailure& failure) {
    const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
    if (fd < 0) {
        failure = LastSystemFailure("socket");
        return -1;
    }
    if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
        failure = SystemFailure();
    } else {
        failure = errno == EINPROGRESS ? FinishConnect(fd, deadline) : LastSystemFailure("connect");
    }
    if (failure.Failed()) {
        close(fd);
        return -1;
    }
    // Small writes (acknowledgements, control messages) go out at once.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

} // namespace

CTcpConnection::~CTcpConnection() {
    Close();
}

bool CTcpConnection::Connect(const std::string& host, const std::string& port, uint32_t timeoutMs) {
    Close();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses) != 0) {
        m_failure = SystemFailure{"getaddrinfo", EHOSTUNREACH};
        return false;
    }
    int fd = -1;
    for (const addrinfo* address = addresses; address != nullptr && fd < 0;
         address = address->ai_next) {
        fd = ConnectTo(*address, deadline, m_failure);
    }
    freeaddrinfo(addresses);
    if (fd < 0) {
        return false;
    }
    m_fd = fd;
    if (!MakeEvents()) {
        m_failure = LastSystemFailure("eventfd");
        Close();
        return false;
    }
    return true;
}

bool CTcpConnection::MakeEvents() {
    m_cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return m_cancelFd >= 0 && m_wakeFd >= 0;
}

void CTcpConnection::Close() {
    const int fd = m_fd.exchange(-1);
    if (fd >= 0) {
        close(fd);
    }
    CloseIfOpen(m_cancelFd);
    CloseIfOpen(m_wakeFd);
}

ssize_t CTcpConnection::Receive(uint8_t* buffer, size_t count) {
    for (;;) {
        const ssize_t got = recv(m_fd, buffer, count, 0);
        if (got > 0) {
            return got;
        }
        if (got == 0) {
            errno = ECONNRESET;
            return -1;
        }
        if (errno != EINTR) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
    }
}

ssize_t CTcpConnection::Send(const uint8_t* data, size_t count) {
    for (;;) {
        const ssize_t put = send(m_fd, data, count, MSG_NOSIGNAL);
        if (put >= 0) {
            return put;
        }
        if (errno != EINTR) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
    }
}

TcpWait CTcpConnection::Wait(TcpInterest interest, int timeoutMs, bool wakeable) {
    const short events = interest == TcpInterest::Output ? POLLOUT : POLLIN;
    pollfd fds[] = {{m_cancelFd, POLLIN, 0},
                    {wakeable ? m_wakeFd : -1, POLLIN, 0},
                    {interest == TcpInterest::None ? -1 : m_fd.load(), events, 0}};
    const int ready = poll(fds, 3, timeoutMs);
    if (ready < 0) {
        return errno == EINTR ? TcpWait::TimedOut : TcpWait::Failed;
    }
    if (fds[0].revents != 0) {
        return TcpWait::Cancelled;
    }
    if (fds[1].revents != 0) {
        uint64_t count = 0;
        static_cast<void>(read(m_wakeFd, &count, sizeof count));
        return TcpWait::Woken;
    }
    // A hang-up or an error shows at the next receive or send.
    return fds[2].revents != 0 ? TcpWait::Ready : TcpWait::TimedOut;
}

void CTcpConnection::Wake() {
    const uint64_t one = 1;
    if (m_wakeFd >= 0) {
        static_cast<void>(write(m_wakeFd, &one, sizeof one));
    }
}

void CTcpConnection::CancelWaits() {
    const uint64_t one = 1;
    if (m_cancelFd >= 0) {
        static_cast<void>(write(m_cancelFd, &one, sizeof one));
    }
}
