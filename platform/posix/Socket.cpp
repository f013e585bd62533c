/*
 * Thin POSIX socket calls for nonblocking TCP clients. Resolve turns a name and a numeric port
 * into Endpoints, and OpenStream makes a nonblocking socket for one of them. StartConnect and
 * FinishedConnect split connect into its start and its result. SendSome, ReceiveSome and WaitFor
 * move data and wait for readiness or a stop descriptor. Outcomes are folded into small enums or
 * kWouldBlock/kFailed, so callers need not read errno.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {

namespace {
struct AddrInfoDeleter {
    void operator()(addrinfo* ai) const { ::freeaddrinfo(ai); }
};
}  // namespace

bool Resolve(const std::string& name, const std::string& port, bool numericOnly, Endpoints& found) {
    found.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Not AI_ADDRCONFIG: it hides ::1 on a machine whose only IPv6 address is the loopback.
    hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
    addrinfo* list = nullptr;
    // AI_NUMERICSERV means the port must be digits, such as "80"; a service name fails the lookup.
    // A failed lookup and an empty list both return false with found left empty.
    if (::getaddrinfo(name.c_str(), port.c_str(), &hints, &list) != 0 || !list) return false;
    const std::unique_ptr<addrinfo, AddrInfoDeleter> owner(list);
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        Endpoint e;
        // An address larger than Endpoint's byte array is skipped rather than cut short. If every
        // address is skipped, Resolve returns false.
        if (ai->ai_addrlen > e.bytes.size()) continue;
        e.family = ai->ai_family;
        e.length = static_cast<std::uint32_t>(ai->ai_addrlen);
        std::memcpy(e.bytes.data(), ai->ai_addr, ai->ai_addrlen);
        found.push_back(e);
    }
    return !found.empty();
}

bool ParseIpv6(const std::string& text, std::array<unsigned char, 16>& bytes) {
    in6_addr a{};
    if (inet_pton(AF_INET6, text.c_str(), &a) != 1) return false;
    std::memcpy(bytes.data(), a.s6_addr, bytes.size());
    return true;
}

Fd OpenStream(const Endpoint& endpoint) {
    return ::socket(endpoint.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

ConnectStart StartConnect(Fd fd, const Endpoint& endpoint) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(endpoint.bytes.data()), endpoint.length) ==
        0)
        return ConnectStart::Connected;
    // EINTR counts as in progress, because an interrupted connect goes on in the background.
    // FinishedConnect reports its outcome once the socket turns writable.
    return errno == EINPROGRESS || errno == EINTR ? ConnectStart::InProgress
                                                  : ConnectStart::Refused;
}

ConnectOutcome FinishedConnect(Fd fd) {
    int soError = 0;
    socklen_t len = sizeof soError;
    // SO_ERROR holds the pending connect error once the socket is writable. If getsockopt itself
    // fails while soError is still 0, the result is Refused.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0)
        return ConnectOutcome::Connected;
    return soError == ETIMEDOUT ? ConnectOutcome::TimedOut : ConnectOutcome::Refused;
}

bool SetBlocking(Fd fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    // The second fcntl is skipped when the flag already has the wanted value.
    return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

void SetStreamOptions(Fd fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof(int));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof(int));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof(int));
}

long SendSome(Fd fd, const char* data, std::size_t length) {
    for (;;) {
        // MSG_NOSIGNAL makes a closed peer give EPIPE, returned as kFailed, instead of raising
        // SIGPIPE. MSG_DONTWAIT keeps the call from blocking even on a descriptor set blocking. A
        // return of 0 means nothing was sent, for example when length is 0.
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
    }
}

long ReceiveSome(Fd fd, char* buffer, std::size_t capacity, bool wait) {
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, capacity, wait ? 0 : MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        // With wait set, EAGAIN is kFailed: a socket from OpenStream is nonblocking, so it must be
        // made blocking first or the call fails as soon as nothing is queued. A return of 0 is the
        // peer's orderly close.
        return !wait && (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : kFailed;
    }
}

void ShutdownBoth(Fd fd) { ::shutdown(fd, SHUT_RDWR); }

void ResetOnClose(Fd fd) {
    // Lingering on with a zero timeout makes the later close send a reset and drop unsent data
    // instead of closing gracefully.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

void CloseFd(Fd fd) {
    if (fd >= 0) ::close(fd);
}

Readiness WaitFor(Fd fd, Direction direction, Fd stopFd, int timeoutMs) {
    const short wanted = direction == Direction::Read ? POLLIN : POLLOUT;
    pollfd fds[2] = {{fd, wanted, 0}, {stopFd, POLLIN, 0}};  // a negative fd is skipped
    const int r = ::poll(fds, 2, timeoutMs);
    if (r < 0) return errno == EINTR ? Readiness::Interrupted : Readiness::Failed;
    // A readable stop descriptor wins even when fd is ready too, so a stop is never hidden behind
    // data.
    if (fds[1].revents != 0) return Readiness::Stopped;
    return r == 0 ? Readiness::TimedOut : Readiness::Ready;
}

}  // namespace platform
