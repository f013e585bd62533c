#include "TcpSocket.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "common/HostAddress.h"
#include "platform/Socket.h"

CTcpSocket::~CTcpSocket() { Close(); }

namespace {

// One non-blocking connect to addr, bounded by deadline; the connected descriptor, or -1 with
// error set.
int ConnectOne(const platform::Endpoint& ai, std::chrono::steady_clock::time_point deadline,
               int stopFd, CTcpSocket::ConnectError& error) {
    using E = CTcpSocket::ConnectError;
    // Non-blocking only for the connect, so that an unreachable device cannot hold the caller.
    const int fd = platform::OpenStream(ai);
    if (fd < 0) {
        error = E::SocketFailed;
        return -1;
    }
    auto fail = [fd, &error](E e) {
        platform::CloseFd(fd);
        error = e;
        return -1;
    };

    const platform::ConnectStart started = platform::StartConnect(fd, ai);
    if (started == platform::ConnectStart::Refused) return fail(E::Refused);
    if (started == platform::ConnectStart::InProgress) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return fail(E::TimedOut);
            const platform::Readiness r = platform::WaitFor(fd, platform::Direction::Write, stopFd,
                                                            static_cast<int>(left.count()));
            if (r == platform::Readiness::Stopped) return fail(E::Stopped);
            if (r == platform::Readiness::Ready) break;
            if (r == platform::Readiness::TimedOut) return fail(E::TimedOut);
            if (r == platform::Readiness::Failed) return fail(E::Refused);
        }
        const platform::ConnectOutcome outcome = platform::FinishedConnect(fd);
        if (outcome != platform::ConnectOutcome::Connected)
            return fail(outcome == platform::ConnectOutcome::TimedOut ? E::TimedOut : E::Refused);
    }
    if (!platform::SetBlocking(fd, true)) return fail(E::SocketFailed);
    platform::SetStreamOptions(fd);
    return fd;
}

}  // namespace

CTcpSocket::ConnectError CTcpSocket::Connect(const std::string& host, std::uint16_t port,
                                             int timeoutMs, int stopFd) {
    Close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    platform::Endpoints list;
    const std::string name = host_address::Unbracketed(host);
    if (name.empty() || !platform::Resolve(name, std::to_string(port), false, list))
        return ConnectError::BadAddress;

    // Each address in the order the resolver gives, all within the one limit.
    ConnectError last = ConnectError::Refused;
    for (const platform::Endpoint& ai : list) {
        const int fd = ConnectOne(ai, deadline, stopFd, last);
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
        const platform::Readiness r =
            platform::WaitFor(fd, platform::Direction::Write, stopFd,
                              static_cast<int>(std::max<long long>(left.count(), 0)));
        if (r == platform::Readiness::Interrupted) continue;
        if (r == platform::Readiness::Failed) return SendResult::Failed;
        if (r == platform::Readiness::Stopped) return SendResult::Stopped;
        if (r == platform::Readiness::TimedOut) return SendResult::TimedOut;
        // Also after an error or hang-up (a Shutdown from another thread): the write tells why.
        const long n = platform::SendSome(fd, data, length);
        if (n == platform::kWouldBlock) continue;
        if (n < 0) return SendResult::Failed;
        data += n;
        length -= static_cast<std::size_t>(n);
        if (length == 0) return SendResult::Sent;
    }
}

long CTcpSocket::Receive(char* buffer, std::size_t capacity) {
    const int fd = m_fd.load();
    if (fd < 0) return -1;
    return platform::ReceiveSome(fd, buffer, capacity, true);
}

bool CTcpSocket::WaitReadable(int timeoutMs) const {
    const int fd = m_fd.load();
    if (fd < 0) return true;  // the Receive that follows says why
    for (;;) {
        const platform::Readiness r =
            platform::WaitFor(fd, platform::Direction::Read, platform::kNoFd, timeoutMs);
        if (r == platform::Readiness::Interrupted) continue;
        return r != platform::Readiness::TimedOut;
    }
}

void CTcpSocket::Shutdown() {
    const int fd = m_fd.load();
    if (fd >= 0) platform::ShutdownBoth(fd);
}

void CTcpSocket::Abort() {
    const int fd = m_fd.load();
    if (fd < 0) return;
    platform::ResetOnClose(fd);
    platform::ShutdownBoth(fd);
}

void CTcpSocket::Close() {
    const int fd = m_fd.exchange(-1);
    platform::CloseFd(fd);
}
