#include "tools/platform/posix/TcpServer.h"

#include "platform/SystemFailure.h"

#include <arpa/inet.h>
#include <cerrno>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

constexpr int kBacklog = 1;

struct AddressList {
    addrinfo* first = nullptr;
    AddressList() = default;
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;
    ~AddressList() {
        if (first != nullptr) {
            freeaddrinfo(first);
        }
    }
};

// Resolves host for a stream socket; the reason on failure.
bool Resolve(const std::string& host, uint16_t port, AddressList& list, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    const std::string service = std::to_string(port);
    const int failed = getaddrinfo(host.c_str(), service.c_str(), &hints, &list.first);
    if (failed != 0) {
        error = "cannot resolve " + host + ": getaddrinfo failed: " + gai_strerror(failed);
        return false;
    }
    return true;
}

bool IsLoopback(const addrinfo& entry) {
    if (entry.ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry.ai_addr);
        return (ntohl(in->sin_addr.s_addr) >> 24) == IN_LOOPBACKNET;
    }
    if (entry.ai_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry.ai_addr);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) != 0;
    }
    return false;
}

uint16_t PortOf(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// A listening socket on the address, or none with the call that failed.
CDescriptor ListenOn(const addrinfo& entry, SystemFailure& failure) {
    CDescriptor socket(
        ::socket(entry.ai_family, entry.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int on = 1;
    if (!socket.IsOpen()) {
        failure = LastSystemFailure("socket");
    } else if (setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        failure = LastSystemFailure("setsockopt SO_REUSEADDR");
    } else if (bind(socket.Get(), entry.ai_addr, entry.ai_addrlen) != 0) {
        failure = LastSystemFailure("bind");
    } else if (listen(socket.Get(), kBacklog) != 0) {
        failure = LastSystemFailure("listen");
    } else {
        return socket;
    }
    return CDescriptor();
}

} // namespace

bool IsLoopbackHost(const std::string& host) {
    AddressList list;
    std::string error;
    if (!Resolve(host, 0, list, error)) {
        return false;
    }
    for (const addrinfo* entry = list.first; entry != nullptr; entry = entry->ai_next) {
        if (!IsLoopback(*entry)) {
            return false;
        }
    }
    return list.first != nullptr;
}

CDescriptor ListenTcp(const std::string& host, uint16_t port, uint16_t& boundPort,
                      std::string& error) {
    AddressList list;
    if (!Resolve(host, port, list, error)) {
        return CDescriptor();
    }
    SystemFailure failure;
    for (const addrinfo* entry = list.first; entry != nullptr; entry = entry->ai_next) {
        CDescriptor socket = ListenOn(*entry, failure);
        if (socket.IsOpen()) {
            boundPort = PortOf(socket.Get());
            return socket;
        }
    }
    error =
        "cannot listen on " + host + " port " + std::to_string(port) + ": " + FailureText(failure);
    return CDescriptor();
}

CDescriptor AcceptTcpClient(int listenFd) {
    int fd = -1;
    do {
        fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    CDescriptor client(fd);
    const int on = 1;
    if (client.IsOpen()) {
        setsockopt(client.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }
    return client;
}

TransferResult SendSome(int fd, const uint8_t* data, size_t count) {
    ssize_t sent = 0;
    do {
        sent = send(fd, data, count, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent > 0) {
        return {TransferState::Done, static_cast<size_t>(sent)};
    }
    if (sent == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
        return {TransferState::WouldBlock, 0};
    }
    if (errno == EPIPE || errno == ECONNRESET) {
        return {TransferState::Ended, 0};
    }
    return {TransferState::Failed, 0};
}

size_t UnsentSocketBytes(int fd) {
    int unsent = 0;
    return ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent > 0 ? static_cast<size_t>(unsent) : 0;
}
