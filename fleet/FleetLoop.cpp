#include "FleetLoop.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <queue>
#include <utility>

#include "common/HostAddress.h"
#include "longconn/ReceiveStream.h"
#include "longconn/Subscription.h"
#include "longconn/TcpSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Shared by every device: the receive stream reads into the message itself when it can.
constexpr std::size_t kScratchBytes = std::size_t{128} * 1024;
// Reads one device gets before the others have their turn; the rest waits for the next round.
constexpr int kReadsPerTurn = 4;
constexpr std::uint64_t kWakeKey = ~std::uint64_t{0};

struct AddrInfoDeleter {
    void operator()(addrinfo* ai) const { ::freeaddrinfo(ai); }
};

void Signal(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);  // full: already signalled
}

}  // namespace

struct CFleetLoop::Conn : ILongConnectionSink {
    enum class State { Idle, Connecting, Connected, Done };

    Conn(std::size_t i, Device dev) : index(i), d(std::move(dev)), stream(d.logPath, this) {}

    // Counted here so the loop sees replies and pushed messages as the stream hands them on.
    void OnMessage(const FramedMessage& message) override {
        if (message.kind == FramedMessage::Reply)
            ++result.replies;
        else
            ++result.pushed;
        if (d.sink) d.sink->OnMessage(message);
    }
    void OnSmartEvent(const char* body, std::size_t length) override {
        if (d.sink) d.sink->OnSmartEvent(body, length);
    }
    void OnNote(const std::string& note) override {
        if (d.sink) d.sink->OnNote(note);
    }
    void OnClosedByDevice() override {
        if (d.sink) d.sink->OnClosedByDevice();
    }
    void OnNotKept(const NotKept& failure) override {
        if (d.sink) d.sink->OnNotKept(failure);
    }

    std::size_t index;
    Device d;
    CReceiveStream stream;
    bool streamOpen = false;  // Begin called, End not yet
    std::unique_ptr<addrinfo, AddrInfoDeleter> addresses;
    const char* refusal = nullptr;  // a check before connecting failed: its message
    const addrinfo* nextAddress = nullptr;
    bool socketFailed = false;
    State state = State::Idle;
    int fd = -1;
    Clock::time_point connectDeadline;
    std::string out;  // the request being written
    std::size_t outAt = 0;
    Clock::time_point sendDeadline;
    std::size_t next = 0;  // the subscription to send next
    bool waitingReply = false;
    long repliesBefore = 0;
    Clock::time_point replyDeadline;
    std::optional<Clock::time_point> timerAt;
    FleetDeviceResult result;
};

CFleetLoop::CFleetLoop(FleetLoopOptions options, std::vector<Device> devices)
    : m_options(std::move(options)) {
    m_conns.reserve(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        auto c = std::make_unique<Conn>(i, std::move(devices[i]));
        const FleetDevice& dev = c->d.device;
        const auto checked = CheckConnectFields(dev.address, dev.user, dev.password);
        if (checked != CLongConnection::ConnectResult::Ok) {
            c->refusal = ConnectResultMessage(checked);
        } else {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_NUMERICSERV;
            const std::string name = host_address::Unbracketed(dev.address);
            const std::string port = std::to_string(ParseLongPort(dev.longPort));
            addrinfo* found = nullptr;
            if (!name.empty() && ::getaddrinfo(name.c_str(), port.c_str(), &hints, &found) == 0)
                c->addresses.reset(found);
        }
        m_conns.push_back(std::move(c));
    }
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_doneFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

CFleetLoop::~CFleetLoop() {
    Stop("done");
    Join();
    for (auto& c : m_conns)
        if (c->fd >= 0) ::close(c->fd);
    for (int fd : {m_epoll, m_wakeFd, m_doneFd})
        if (fd >= 0) ::close(fd);
}

bool CFleetLoop::Start() {
    if (m_thread.joinable() || m_epoll < 0 || m_wakeFd < 0 || m_doneFd < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &ev) != 0) return false;
    m_started = Clock::now();
    m_thread = std::thread(&CFleetLoop::Run, this);
    return true;
}

void CFleetLoop::Stop(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        if (m_stopReason) return;
        m_stopReason = reason;
    }
    if (m_wakeFd >= 0) Signal(m_wakeFd);
}

void CFleetLoop::Join() {
    if (m_thread.joinable()) m_thread.join();
}

std::vector<FleetDeviceResult> CFleetLoop::Results() const {
    std::vector<FleetDeviceResult> results;
    results.reserve(m_conns.size());
    for (const auto& c : m_conns) {
        FleetDeviceResult r = c->result;
        r.bytes = c->stream.BytesReceived();
        results.push_back(std::move(r));
    }
    return results;
}

void CFleetLoop::Watch(Conn& c, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    // The descriptor rides along, so an event of a socket closed in the same round is known.
    ev.data.u64 = (static_cast<std::uint64_t>(c.index) << 32) | static_cast<std::uint32_t>(c.fd);
    if (::epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev) != 0)
        (void)::epoll_ctl(m_epoll, EPOLL_CTL_ADD, c.fd, &ev);
}

void CFleetLoop::CloseSocket(Conn& c, bool reset) {
    if (c.fd < 0) return;
    if (reset) {
        // Unsent bytes are dropped rather than left in the system for a device that may never
        // read them.
        const linger hard{1, 0};
        ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    (void)::epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
    c.state = Conn::State::Idle;
    c.out.clear();
    c.outAt = 0;
}

void CFleetLoop::Schedule(Conn& c) {
    std::optional<Clock::time_point> at;
    auto earlier = [&at](Clock::time_point t) {
        if (!at || t < *at) at = t;
    };
    if (c.state == Conn::State::Connecting) earlier(c.connectDeadline);
    if (c.state == Conn::State::Connected && !c.out.empty()) earlier(c.sendDeadline);
    if (c.state == Conn::State::Connected && c.waitingReply) earlier(c.replyDeadline);
    if (at && (!c.timerAt || *at != *c.timerAt)) m_timers.push({*at, c.index});
    c.timerAt = at;
}

void CFleetLoop::BeginConnect(Conn& c) {
    c.connectDeadline = Clock::now() + std::chrono::milliseconds(m_options.connectTimeoutMs);
    c.nextAddress = c.addresses.get();
    c.socketFailed = false;
    if (c.refusal || !c.nextAddress) {
        ConnectFailed(c);
        return;
    }
    TryAddress(c);
}

void CFleetLoop::TryAddress(Conn& c) {
    // Each address in the order the resolver gives, all within the one limit.
    while (c.nextAddress) {
        const addrinfo& ai = *c.nextAddress;
        c.nextAddress = ai.ai_next;
        c.fd = ::socket(ai.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c.fd < 0) {
            c.socketFailed = true;
            c.nextAddress = nullptr;
            break;
        }
        if (::connect(c.fd, ai.ai_addr, ai.ai_addrlen) == 0) {
            Connected(c);
            return;
        }
        if (errno == EINPROGRESS || errno == EINTR) {
            c.state = Conn::State::Connecting;
            Watch(c, EPOLLOUT);
            Schedule(c);
            return;
        }
        CloseSocket(c, false);
    }
    ConnectFailed(c);
}

void CFleetLoop::ConnectFailed(Conn& c) {
    CloseSocket(c, false);
    ++c.result.errors;
    c.result.failure = IFleetDeviceSink::Failure::Connect;
    if (c.d.sink) {
        // A socket that could not be made has no message of its own, as for one device.
        const char* message = c.refusal ? c.refusal : c.socketFailed ? "" : kMsgLongConnectFail;
        if (*message) c.d.sink->OnFailure(message, IFleetDeviceSink::Failure::Connect);
        // The send that follows a failed connect fails too.
        c.d.sink->OnFailure(kMsgSendFail, IFleetDeviceSink::Failure::Connect);
    }
    Finish(c, "done");
}

void CFleetLoop::Connected(Conn& c) {
    const int one = 1;
    // Best effort: a socket without them still works, it only notices a dead peer later.
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(c.fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_KEEPIDLE, &CTcpSocket::kKeepIdleS, sizeof(int));
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_KEEPINTVL, &CTcpSocket::kKeepIntervalS, sizeof(int));
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_KEEPCNT, &CTcpSocket::kKeepCount, sizeof(int));
    c.state = Conn::State::Connected;
    c.result.connected = true;
    c.stream.Begin();
    c.streamOpen = true;
    Watch(c, EPOLLIN);
    SendNext(c);
}

void CFleetLoop::SendNext(Conn& c) {
    c.waitingReply = false;
    if (c.next >= m_options.subscriptions.size()) {
        Schedule(c);
        return;
    }
    if (c.state != Conn::State::Connected) {
        // The device closed meanwhile: the next send reconnects first.
        BeginConnect(c);
        return;
    }
    const FleetSubscription& s = m_options.subscriptions[c.next];
    const FleetDevice& dev = c.d.device;
    const auto request = BuildSubscribeRequest(dev.address, s.name, s.file, dev.user, dev.password,
                                               c.stream.ServerAddress());
    if (!request) {
        c.result.failure = IFleetDeviceSink::Failure::Request;
        if (c.d.sink)
            c.d.sink->OnFailure("Cannot build the request of " + s.file,
                                IFleetDeviceSink::Failure::Request);
        Finish(c, "done");
        return;
    }
    if (c.d.sink) c.d.sink->OnRequest(s.name, s.file, *request);
    c.out = *request;
    c.outAt = 0;
    c.repliesBefore = c.result.replies;
    c.sendDeadline = Clock::now() + std::chrono::milliseconds(m_options.sendTimeoutMs);
    Write(c);
}

void CFleetLoop::Write(Conn& c) {
    while (c.outAt < c.out.size()) {
        const ssize_t n = ::send(c.fd, c.out.data() + c.outAt, c.out.size() - c.outAt,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                Watch(c, EPOLLIN | EPOLLOUT);
                Schedule(c);
                return;
            }
            SendFailed(c);
            return;
        }
        c.outAt += static_cast<std::size_t>(n);
    }
    c.out.clear();
    c.outAt = 0;
    Watch(c, EPOLLIN);
    if (++c.next < m_options.subscriptions.size()) {
        // The reply to this request may teach the server address the next one carries.
        c.waitingReply = true;
        c.replyDeadline = Clock::now() + m_options.replyWait;
        if (c.result.replies > c.repliesBefore) {
            SendNext(c);
            return;
        }
    }
    Schedule(c);
}

void CFleetLoop::SendFailed(Conn& c) {
    ++c.result.errors;
    c.result.failure = IFleetDeviceSink::Failure::Send;
    // The device may hold part of a request: the connection ends, without calling it a close.
    CloseSocket(c, true);
    EndStream(c, false);
    if (c.d.sink) c.d.sink->OnFailure(kMsgSendFail, IFleetDeviceSink::Failure::Send);
    Finish(c, "done");
}

void CFleetLoop::EndStream(Conn& c, bool closedByDevice) {
    if (!c.streamOpen) return;
    c.streamOpen = false;
    c.stream.End(closedByDevice);
}

void CFleetLoop::Read(Conn& c) {
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        const std::span<char> window = c.stream.ReadWindow(m_scratch);
        const ssize_t n = ::recv(c.fd, window.data(), window.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            ClosedByDevice(c);
            return;
        }
        c.stream.Received(static_cast<std::size_t>(n));
        if (!AfterReceive(c)) return;
        if (static_cast<std::size_t>(n) < window.size()) return;  // drained for now
    }
}

bool CFleetLoop::AfterReceive(Conn& c) {
    if (m_options.untilEvents && c.result.pushed >= *m_options.untilEvents) {
        Finish(c, "events");
        return false;
    }
    if (c.waitingReply && c.result.replies > c.repliesBefore) {
        SendNext(c);
        return c.state == Conn::State::Connected;
    }
    return true;
}

void CFleetLoop::ClosedByDevice(Conn& c) {
    const bool sending = !c.out.empty();
    CloseSocket(c, sending);
    EndStream(c, true);
    if (sending) {
        // Part of the request may have gone: as a failed write.
        ++c.result.errors;
        c.result.failure = IFleetDeviceSink::Failure::Send;
        if (c.d.sink) c.d.sink->OnFailure(kMsgSendFail, IFleetDeviceSink::Failure::Send);
        Finish(c, "done");
        return;
    }
    if (c.next < m_options.subscriptions.size()) {
        SendNext(c);  // reconnects
        return;
    }
    Finish(c, "closed", true);
}

void CFleetLoop::Timers(Conn& c, Clock::time_point now) {
    if (c.state == Conn::State::Connecting && now >= c.connectDeadline) {
        ConnectFailed(c);
        return;
    }
    if (c.state != Conn::State::Connected) return;
    if (!c.out.empty() && now >= c.sendDeadline) {
        if (c.d.sink)
            c.d.sink->OnDiagnostic("The device took no more of " +
                                   m_options.subscriptions[c.next].name + " within " +
                                   std::to_string(m_options.sendTimeoutMs / 1000) + " s.");
        SendFailed(c);
        return;
    }
    if (c.waitingReply && now >= c.replyDeadline) {
        if (c.d.sink)
            c.d.sink->OnDiagnostic("No reply to " + m_options.subscriptions[c.next - 1].name +
                                   " within " + m_options.replyWaitText + " s; sending " +
                                   m_options.subscriptions[c.next].name +
                                   " with the server address known so far.");
        SendNext(c);
        return;
    }
    Schedule(c);
}

void CFleetLoop::Finish(Conn& c, const std::string& reason, bool closedByDevice) {
    if (c.state == Conn::State::Done) return;
    if (!c.out.empty() && c.d.sink)
        c.d.sink->OnDiagnostic("Stopped while sending " + m_options.subscriptions[c.next].name +
                               ".");
    CloseSocket(c, !c.out.empty());
    EndStream(c, false);
    c.stream.CloseLog();
    c.state = Conn::State::Done;
    c.waitingReply = false;
    c.timerAt.reset();
    c.result.reason = reason;
    c.result.closed = closedByDevice;
    if (--m_running == 0) {
        m_done.store(true);
        Signal(m_doneFd);
    }
}

void CFleetLoop::Run() {
    m_scratch.assign(kScratchBytes, 0);
    m_running = m_conns.size();
    if (m_running == 0) {
        m_done.store(true);
        Signal(m_doneFd);
        return;
    }
    for (auto& c : m_conns) BeginConnect(*c);
    std::optional<Clock::time_point> end;
    if (m_options.runFor) end = m_started + *m_options.runFor;
    std::vector<epoll_event> events(256);
    while (m_running > 0) {
        std::optional<Clock::time_point> until = end;
        if (!m_timers.empty() && (!until || m_timers.top().at < *until)) until = m_timers.top().at;
        int timeoutMs = -1;
        if (until) {
            // Rounded up so the wait never wakes just short of its limit and spins.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
            timeoutMs = static_cast<int>(std::clamp<long long>(left.count(), 0, 60000));
        }
        const int n =
            ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), timeoutMs);
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            const epoll_event& ev = events[static_cast<std::size_t>(i)];
            if (ev.data.u64 == kWakeKey) continue;  // the stop is looked at below
            Conn& c = *m_conns[ev.data.u64 >> 32];
            if (c.fd < 0 || static_cast<std::uint32_t>(c.fd) != (ev.data.u64 & 0xFFFFFFFFu))
                continue;
            if (c.state == Conn::State::Connecting) {
                int soError = 0;
                socklen_t len = sizeof soError;
                if (::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0) {
                    Connected(c);
                } else {
                    CloseSocket(c, false);
                    c.state = Conn::State::Connecting;
                    TryAddress(c);
                }
                continue;
            }
            if (c.state != Conn::State::Connected) continue;
            const int fd = c.fd;
            if (ev.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) Read(c);
            if ((ev.events & EPOLLOUT) && c.fd == fd && c.state == Conn::State::Connected &&
                !c.out.empty())
                Write(c);
        }
        std::optional<std::string> stop;
        {
            std::lock_guard<std::mutex> lock(m_stopMutex);
            stop = m_stopReason;
        }
        const auto now = Clock::now();
        if (!stop && end && now >= *end) stop = "time";
        if (stop) {
            for (auto& c : m_conns) Finish(*c, *stop);
            break;
        }
        while (!m_timers.empty() && m_timers.top().at <= now) {
            const Timer t = m_timers.top();
            m_timers.pop();
            Conn& c = *m_conns[t.index];
            if (c.timerAt && *c.timerAt == t.at) {
                c.timerAt.reset();
                Timers(c, now);
            }
        }
    }
}
