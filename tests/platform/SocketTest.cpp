/*
 * Checks platform socket helpers against loopback sockets. The connect test follows the order the
 * helpers expect: Resolve, OpenStream, StartConnect, WaitFor writable, FinishedConnect, then
 * SetStreamOptions, and reads the options back with getsockopt. The lookup is checked for
 * numeric-only behaviour and IPv6 literal parsing. WaitFor is checked against a CWakeup stop
 * descriptor, and CPoller for returning registered keys with their events.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "platform/Poller.h"
#include "platform/Socket.h"
#include "platform/Wakeup.h"

namespace {

// A listening socket on 127.0.0.1, port 0.
struct Listener {
    // The socket is opened in the member initialiser, so the constructor only binds it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    // Binding port 0 lets the kernel pick a free port, which getsockname then reads back; port
    // stays 0 if any step fails, which the tests assert against.
    Listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
};

// Returns -1 when getsockopt fails, so an unreadable option fails the comparisons instead of
// passing by chance.
int IntOption(int fd, int level, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    return ::getsockopt(fd, level, name, &value, &len) == 0 ? value : -1;
}

// Both connects (the single long connection's and the rack's) get their options here.
TEST(Socket, StreamOptionsAreThoseOfALongConnection) {
    Listener listener;
    ASSERT_NE(listener.port, 0);
    platform::Endpoints found;
    ASSERT_TRUE(platform::Resolve("127.0.0.1", std::to_string(listener.port), true, found));
    const int fd = platform::OpenStream(found.front());
    ASSERT_GE(fd, 0);
    const platform::ConnectStart started = platform::StartConnect(fd, found.front());
    // A non-blocking connect may still be in progress here; only an outright refusal stops the
    // test, and completion is awaited through write-readiness.
    ASSERT_NE(started, platform::ConnectStart::Refused);
    ASSERT_EQ(platform::WaitFor(fd, platform::Direction::Write, platform::kNoFd, 5000),
              platform::Readiness::Ready);
    EXPECT_EQ(platform::FinishedConnect(fd), platform::ConnectOutcome::Connected);
    platform::SetStreamOptions(fd);
    EXPECT_NE(IntOption(fd, IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_NE(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), platform::kKeepIdleS);
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), platform::kKeepIntervalS);
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT), platform::kKeepCount);
    platform::CloseFd(fd);
}

TEST(Socket, NumericOnlyLookupRefusesANameAndParsesLiterals) {
    platform::Endpoints found;
    // The true argument asks for numeric-only lookup, so a host name is refused while an IPv6
    // literal resolves.
    EXPECT_FALSE(platform::Resolve("localhost", "80", true, found));
    EXPECT_TRUE(platform::Resolve("::1", "80", true, found));
    std::array<unsigned char, 16> bytes{};
    EXPECT_TRUE(platform::ParseIpv6("::1", bytes));
    EXPECT_EQ(bytes[15], 1);
    // ParseIpv6 takes only a bare IPv6 literal: an IPv4 address and a bracketed form are both
    // rejected.
    EXPECT_FALSE(platform::ParseIpv6("127.0.0.1", bytes));
    EXPECT_FALSE(platform::ParseIpv6("[::1]", bytes));
}

// A stop that is pending wins over a socket that is ready as well.
TEST(Socket, StopWinsOverReady) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    platform::CWakeup stop;
    ASSERT_TRUE(stop.Valid());
    // A timeout of 0 polls once; a fresh socket pair is writable but has nothing to read.
    EXPECT_EQ(platform::WaitFor(pair[0], platform::Direction::Write, stop.Fd(), 0),
              platform::Readiness::Ready);
    EXPECT_EQ(platform::WaitFor(pair[0], platform::Direction::Read, stop.Fd(), 0),
              platform::Readiness::TimedOut);
    stop.Signal();
    EXPECT_EQ(platform::WaitFor(pair[0], platform::Direction::Write, stop.Fd(), 0),
              platform::Readiness::Stopped);
    // Drain clears the pending signal, so the socket's own readiness decides again.
    stop.Drain();
    EXPECT_EQ(platform::WaitFor(pair[0], platform::Direction::Read, stop.Fd(), 0),
              platform::Readiness::TimedOut);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(Poller, KeysComeBackWithTheirEvents) {
    platform::CPoller poller;
    ASSERT_TRUE(poller.Valid());
    platform::CWakeup a, b;
    ASSERT_TRUE(poller.Add(a.Fd(), platform::CPoller::kReadable, 7));
    // Add and Watch both register the descriptor with a key; the key, not the descriptor, comes
    // back in the event.
    poller.Watch(b.Fd(), platform::CPoller::kReadable, 9);
    std::vector<platform::CPoller::Event> events(4);
    EXPECT_EQ(poller.Wait(events, 0), 0);
    b.Signal();
    ASSERT_EQ(poller.Wait(events, 1000), 1);
    EXPECT_EQ(events[0].key, 9u);
    EXPECT_EQ(events[0].events & platform::CPoller::kReadable, platform::CPoller::kReadable);
    // No events: no longer watched, though it is still readable.
    poller.Watch(b.Fd(), 0, 9);
    EXPECT_EQ(poller.Wait(events, 0), 0);
}

}  // namespace
