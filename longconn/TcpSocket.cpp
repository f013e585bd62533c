#include "TcpSocket.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/HostAddress.h"

CTcpSocket::~CTcpSocket() { Close(); }

namespace {

// One non-blocking connect to addr, bounded by deadline; the connected descriptor, or -1 with
// error set.
int ConnectOne(const addrinfo& ai, std::chrono::steady_clock::time_point deadline, int stopFd,
               CTcpSocket::ConnectError& error) {
    using E = CTcpSocket::ConnectError;
    const int fd = ::socket(ai.ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = E::SocketFailed;
        return -1;
    }
    auto fail = [fd, &error](E e) {
        ::close(fd);
        error = e;
        return -1;
    };

    // Non-blocking only for the connect, so that an unreachable device cannot hold the caller.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail(E::SocketFailed);
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return fail(E::Refused);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return fail(E::TimedOut);
            pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};  // a negative fd is skipped
            const int r = ::poll(fds, 2, static_cast<int>(left.count()));
            if (r > 0 && fds[1].revents != 0) return fail(E::Stopped);
            if (r > 0) break;
            if (r == 0) return fail(E::TimedOut);
            if (errno != EINTR) return fail(E::Refused);
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0)
            return fail(soError == ETIMEDOUT ? E::TimedOut : E::Refused);
    }
    if (::fcntl(fd, F_SETFL, flags) < 0) return fail(E::SocketFailed);
    const int one = 1;
    // Best effort: a socket without them still works, it only notices a dead peer later.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &CTcpSocket::kKeepIdleS, sizeof(int));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &CTcpSocket::kKeepIntervalS, sizeof(int));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &CTcpSocket::kKeepCount, sizeof(int));
    return fd;
}

struct AddrInfoDeleter {
    void operator()(addrinfo* ai) const { ::freeaddrinfo(ai); }
};

}  // namespace

CTcpSocket::ConnectError CTcpSocket::Connect(const std::string& host, std::uint16_t port,
                                             int timeoutMs, int stopFd) {
    Close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Not AI_ADDRCONFIG: it hides ::1 on a machine whose only IPv6 address is the loopback.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string name = host_address::Unbracketed(host);
    if (name.empty() ||
        ::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return ConnectError::BadAddress;
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);

    // Each address in the order the resolver gives, all within the one limit.
    ConnectError last = ConnectError::Refused;
    for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        const int fd = ConnectOne(*ai, deadline, stopFd, last);
        if (fd >= 0) {
            m_fd.store(fd);
            return ConnectError::None;
        }
        if (last == ConnectError::TimedOut || last == ConnectError::Stopped) break;
    }
    return last;
}

CTcpSocket::SendResult CTcpSocket::SendAll(const char* data, std::size_t length,
                                           std::chrono::milliseconds timeout, int stopFd) {
    const int fd = m_fd.load();
    if (fd < 0) return SendResult::Failed;
    if (length == 0) return SendResult::Sent;
    // The descriptor stays blocking for the receiver; each write here is non-blocking and every
    // wait for room is a poll bounded by what is left of the deadline.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Polled before every write, so a stop that is already pending wins over the write.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};  // a negative fd is skipped
        const int r = ::poll(fds, 2, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return SendResult::Failed;
        }
        if (fds[1].revents != 0) return SendResult::Stopped;
        if (r == 0) return SendResult::TimedOut;
        // Also after POLLERR or POLLHUP (a Shutdown from another thread): the write tells why.
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return SendResult::Failed;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
        if (length == 0) return SendResult::Sent;
    }
}

long CTcpSocket::Receive(char* buffer, std::size_t capacity) {
    const int fd = m_fd.load();
    if (fd < 0) return -1;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, capacity, 0);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

bool CTcpSocket::WaitReadable(int timeoutMs) const {
    const int fd = m_fd.load();
    if (fd < 0) return true;  // the Receive that follows says why
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        return n != 0;
    }
}

void CTcpSocket::Shutdown() {
    const int fd = m_fd.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void CTcpSocket::Abort() {
    const int fd = m_fd.load();
    if (fd < 0) return;
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::shutdown(fd, SHUT_RDWR);
}

void CTcpSocket::Close() {
    const int fd = m_fd.exchange(-1);
    if (fd >= 0) ::close(fd);
}
