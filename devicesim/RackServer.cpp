/*
 * Runs every simulated device of a rack on one thread. Open binds one listener per device and
 * seeds its push timers. Run then waits on epoll and dispatches each event by the Handle kind
 * stored with it, while due timers push alarms or smart events to the device's newest connection.
 * Replies and pushes go through Queue, which sends at once when the socket takes the bytes and
 * otherwise keeps them until EPOLLOUT lets Flush go on. Stop sets the stopping flag and writes the
 * eventfd; the loop then closes the listeners, drains queued bytes for up to drainMs and returns.
 */
#include "RackServer.h"

#include "LongPortWire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <queue>
#include <random>

namespace devsim {

namespace {

using Clock = std::chrono::steady_clock;

// A connection whose console stopped reading keeps at most this much queued; later pushes to it
// are left out (and counted) rather than growing the simulator without bound.
constexpr std::size_t kMaxQueued = std::size_t{32} * 1024 * 1024;

// Converts seconds held in a double to the clock's own tick type, so fractional periods are kept:
// 0.25 becomes 250 ms.
Clock::duration Every(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Resets the descriptor to -1, so a later call on the same variable, such as from the destructor
// after Close, does nothing.
void CloseFd(int& fd) {
    if (fd >= 0) (void)::close(fd);  // nothing to do about a failed close of a socket
    fd = -1;
}

}  // namespace

// Event-loop state, owned by CRackServer and run on its thread.
struct CRackServer::Loop {
    // What an epoll event points at.
    struct Handle {
        // Every epoll registration stores a Handle pointer, and Run casts it back to Device or
        // Connection by this kind. The pointers are stored as Handle*, so the cast back reverses
        // the one made when registering.
        enum Kind { kWake, kListener, kConnection } kind;
        explicit Handle(Kind k) : kind(k) {}
    };
    struct Device;
    // One accepted console connection. Epoll events point at it, so Close hands it to the
    // graveyard instead of freeing it while events of the current batch may still name it.
    struct Connection : Handle {
        Connection() : Handle(Handle::kConnection) {}
        int fd = -1;
        Device* device = nullptr;
        std::string pending;  // request bytes not yet a whole request
        // Replies and pushes in send order. Every alarm push shares the loop's one alarm string.
        std::deque<std::shared_ptr<const std::string>> out;
        std::size_t offset = 0;  // sent bytes of out.front()
        std::size_t queued = 0;  // unsent bytes in out
        // Whether epoll also reports EPOLLOUT for this socket; set only while out holds bytes the
        // socket would not take.
        bool watchingOut = false;
        bool closed = false;
        bool subscribed = false;  // pushes queue behind the reply that changed this
    };
    // A device and the epoll handle of its listening socket.
    struct Device : Handle {
        Device() : Handle(Handle::kListener) {}
        int number = 0;  // 1-based
        int listenFd = -1;
        std::uint16_t port = 0;
        std::string serverAddress;
        std::FILE* record = nullptr;
        std::vector<Connection*> connections;  // in order of accept; the newest is pushed to
        // Count of smart events built for this device, passed to smartEvent as its 1-based seq.
        int smartSeq = 0;
    };
    // One scheduled push; Fire schedules it again one period later.
    struct Timer {
        Clock::time_point when;
        int device;  // index into devices
        bool smart;
        // Used with std::greater, this makes the priority queue a min-heap, so top() is the
        // earliest timer.
        bool operator>(const Timer& other) const { return when > other.when; }
    };

    RackSettings settings;
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<std::unique_ptr<Connection>> connections;
    // Connections closed during a batch of events wait here until the batch ends, because later
    // events in the batch, or the Read that closed them, may still refer to them.
    std::vector<std::unique_ptr<Connection>> graveyard;  // freed after each batch of events
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers;
    std::shared_ptr<const std::string> alarm;
    int epollFd = -1;
    int wakeFd = -1;
    Handle wakeHandle{Handle::kWake};
    std::atomic<bool> stopping{false};
    // Read by Run once it sees stopping. Stop stores it before setting stopping, so the value is
    // in place when the flag is seen.
    std::atomic<long long> drainMs{0};
    // Pushes dropped over kMaxQueued; SkippedPushes reads it from another thread.
    std::atomic<std::size_t> skipped{0};
    // One 64 KiB receive buffer serves every connection, since reads happen one at a time on the
    // loop's thread.
    std::vector<char> scratch = std::vector<char>(std::size_t{64} * 1024);

    // Runs once Run has returned. It closes whatever is still open and closes each record file,
    // reporting a failed close.
    ~Loop() {
        for (auto& c : connections) CloseFd(c->fd);
        for (auto& d : devices) {
            CloseFd(d->listenFd);
            if (d->record && std::fclose(d->record) != 0) std::perror("diduvoz-devicesim: record");
        }
        CloseFd(epollFd);
        CloseFd(wakeFd);
    }

    bool Open(std::string& error);
    void Run();
    void Accept(Device& device);
    void Read(Connection& c);
    void Flush(Connection& c);
    void Queue(Connection& c, std::shared_ptr<const std::string> bytes);
    void Close(Connection& c);
    void Fire(const Timer& timer);
    // True when no connection has unsent bytes; closed connections have already left the list.
    bool Drained() const {
        return std::all_of(connections.begin(), connections.end(),
                           [](const auto& c) { return c->queued == 0; });
    }
    // Changes EPOLLOUT interest only when it differs, so a busy connection does not cost an
    // epoll_ctl on every send. Readiness is level-triggered, so EPOLLOUT left on with nothing
    // queued would wake the loop on every wait.
    void Watch(Connection& c, bool out) {
        if (c.watchingOut == out) return;
        epoll_event ev{};
        ev.events = EPOLLIN | (out ? EPOLLOUT : 0u);
        ev.data.ptr = static_cast<Handle*>(&c);
        (void)::epoll_ctl(epollFd, EPOLL_CTL_MOD, c.fd, &ev);  // only fails for a closed fd
        c.watchingOut = out;
    }
};

// Opens the loop's descriptors, then each device's listener in turn. On failure it returns with
// error set. Devices already moved into devices are closed by the destructor; the device being set
// up closes its own listener, since it is not in the list yet.
bool CRackServer::Loop::Open(std::string& error) {
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd < 0 || wakeFd < 0) {
        error = "cannot make an event loop";
        return false;
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.ptr = &wakeHandle;
    if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &wake) != 0) {
        error = "cannot make an event loop";
        return false;
    }
    // The host is parsed once, first as IPv4 and then as IPv6; each device copies this address and
    // sets only its port.
    sockaddr_storage base{};
    socklen_t length = 0;
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&base);
        inet_pton(AF_INET, settings.host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof(sockaddr_in);
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&base);
               inet_pton(AF_INET6, settings.host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof(sockaddr_in6);
    } else {
        error = "not a numeric address: " + settings.host;
        return false;
    }
    // Returns a reference to the port field of either address family, so the same code can set it
    // and read it back.
    auto portOf = [](sockaddr_storage& a) -> in_port_t& {
        return a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                       : reinterpret_cast<sockaddr_in*>(&a)->sin_port;
    };
    // Phases are drawn from [0,1). With alarmEvery 10 and a phase of 0.3, a device's first alarm
    // comes 3 seconds after Open and then every 10 seconds.
    std::mt19937 random{std::random_device{}()};
    std::uniform_real_distribution<double> phase(0.0, 1.0);
    const auto now = Clock::now();
    for (int n = 1; n <= settings.devices; ++n) {
        auto device = std::make_unique<Device>();
        device->number = n;
        sockaddr_storage addr = base;
        socklen_t len = length;
        // Device n asks for firstPort + n - 1, so with firstPort 6000 device 3 asks for 6002. A
        // firstPort of 0 asks for 0, which lets the system pick a free port for each device.
        const int wanted = settings.firstPort == 0 ? 0 : settings.firstPort + n - 1;
        if (wanted > 65535) {
            error = "port " + std::to_string(wanted) + " is out of range";
            return false;
        }
        portOf(addr) = htons(std::uint16_t(wanted));
        device->listenFd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int one = 1;
        // SO_REUSEADDR lets a fixed port be bound again soon after an earlier run released it.
        // getsockname reads back the port actually bound, which is needed when 0 was asked for.
        if (device->listenFd < 0 ||
            ::setsockopt(device->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            ::bind(device->listenFd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(device->listenFd, 64) != 0 ||
            ::getsockname(device->listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            error = "cannot listen on " + settings.host + " port " + std::to_string(wanted);
            CloseFd(device->listenFd);
            return false;
        }
        device->port = ntohs(portOf(addr));
        device->serverAddress = settings.serverAddress.empty()
                                    ? "127.0.0.1:" + std::to_string(device->port)
                                    : settings.serverAddress;
        if (!settings.recordDir.empty()) {
            const std::string path = settings.recordDir + "/" + std::to_string(n) + ".bin";
            // The 'e' flag opens the record close-on-exec, like the sockets. The file is truncated
            // on each run.
            device->record = std::fopen(path.c_str(), "wbe");
            if (!device->record) {
                error = "cannot write " + path;
                CloseFd(device->listenFd);
                return false;
            }
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = static_cast<Handle*>(device.get());
        if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, device->listenFd, &ev) != 0) {
            error = "cannot watch port " + std::to_string(device->port);
            CloseFd(device->listenFd);
            return false;
        }
        // The first push of each device at a random point of its period: a rack does not push
        // all at the same instant.
        if (settings.alarmEvery > 0)
            timers.push({now + Every(settings.alarmEvery * phase(random)), n - 1, false});
        // Smart events need both a period and a builder function.
        if (settings.smartEvery > 0 && settings.smartEvent)
            timers.push({now + Every(settings.smartEvery * phase(random)), n - 1, true});
        devices.push_back(std::move(device));
    }
    // One shared copy of the alarm text is queued to every connection that gets an alarm.
    alarm = std::make_shared<const std::string>(settings.alarm);
    return true;
}

// Each pass notices a stop, fires due timers, waits for events no longer than the next deadline,
// handles the batch, and then frees the connections closed in it.
void CRackServer::Loop::Run() {
    std::vector<epoll_event> events(256);
    bool draining = false;
    Clock::time_point drainUntil;
    for (;;) {
        // Once stopping is seen, the listeners close so no new console can connect. From then on
        // the loop only sends what is already queued, until all of it is gone or drainUntil
        // passes.
        if (!draining && stopping.load()) {
            draining = true;
            drainUntil = Clock::now() + std::chrono::milliseconds(drainMs.load());
            for (auto& d : devices) {
                (void)::epoll_ctl(epollFd, EPOLL_CTL_DEL, d->listenFd, nullptr);
                CloseFd(d->listenFd);
            }
        }
        const auto now = Clock::now();
        if (draining && (Drained() || now >= drainUntil)) return;
        // Every timer already due fires before the wait. While draining none fire, so no new
        // pushes join the queues.
        while (!draining && !timers.empty() && timers.top().when <= now) {
            const Timer due = timers.top();
            timers.pop();
            Fire(due);
        }
        int timeoutMs = -1;
        const auto next = draining         ? drainUntil
                          : timers.empty() ? Clock::time_point::max()
                                           : timers.top().when;
        if (next != Clock::time_point::max()) {
            // The wait is rounded up so it does not end just short of the deadline and spin: 1.2
            // ms left waits 2 ms. It is capped at a minute. With no deadline the timeout stays -1,
            // which waits until an event or the wake-up.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
            timeoutMs = int(std::clamp<long long>(left, 0, 60000));
        }
        const int n = ::epoll_wait(epollFd, events.data(), int(events.size()), timeoutMs);
        // An interrupted wait just starts another pass; any other failure ends the loop.
        if (n < 0 && errno != EINTR) return;
        for (int i = 0; i < n; ++i) {
            auto* handle = static_cast<Handle*>(events[i].data.ptr);
            if (handle->kind == Handle::kWake) {
                std::uint64_t count = 0;
                (void)::read(wakeFd, &count, sizeof count);  // only the wake-up matters
            } else if (handle->kind == Handle::kListener) {
                if (!draining) Accept(*static_cast<Device*>(handle));
            } else {
                auto& c = *static_cast<Connection*>(handle);
                // A connection closed earlier in this batch may still have an event listed here;
                // its memory lives on in the graveyard.
                if (c.closed) continue;
                // Hang-up and error go through Read, whose recv reports the failure and closes the
                // connection.
                if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) Read(c);
                if (!c.closed && (events[i].events & EPOLLOUT)) Flush(c);
            }
        }
        graveyard.clear();
    }
}

// Accepts until the listener has nothing left, since one readiness event may stand for several
// waiting connections.
void CRackServer::Loop::Accept(Device& device) {
    for (;;) {
        const int fd = ::accept4(device.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;  // EAGAIN: all taken; anything else: the console will retry
        const int one = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // latency only
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->device = &device;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = static_cast<Handle*>(c.get());
        if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
            (void)::close(fd);  // cannot serve it: the console sees the connection close
            continue;
        }
        // The newest connection goes to the back of the list, where Fire looks for it.
        device.connections.push_back(c.get());
        connections.push_back(std::move(c));
    }
}

void CRackServer::Loop::Read(Connection& c) {
    for (;;) {
        // Reads until the socket would block, appending to pending. Each whole request cut from
        // pending is answered in order of arrival.
        const ssize_t n = ::recv(c.fd, scratch.data(), scratch.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            // The console closed (or the connection broke): what is still queued is not sent.
            Close(c);
            return;
        }
        c.pending.append(scratch.data(), std::size_t(n));
        while (std::optional<std::string> request = TakeRequest(c.pending)) {
            Queue(c, std::make_shared<const std::string>(
                         LongReply(*request, c.device->serverAddress)));
            // The subscription changes only after the reply is queued, so a push made under the
            // new state goes out behind that reply.
            c.subscribed = SubscribedAfter(c.subscribed, *request, settings.ignoreUnsubscribe);
        }
        // Queue's send may have failed and closed the connection; reading stops then.
        if (c.closed) return;
    }
}

// Empty bytes, such as a smart event builder returning nothing, are not queued. If EPOLLOUT is not
// being watched, the bytes go out at once through Flush; otherwise they wait behind earlier bytes
// for EPOLLOUT.
void CRackServer::Loop::Queue(Connection& c, std::shared_ptr<const std::string> bytes) {
    if (c.closed || bytes->empty()) return;
    c.queued += bytes->size();
    c.out.push_back(std::move(bytes));
    if (!c.watchingOut) Flush(c);
}

// Sends from the front of out and keeps offset across partial sends: if 60 bytes of a 100-byte
// reply go out, offset becomes 60 and 40 stay queued. MSG_NOSIGNAL makes a broken connection an
// error instead of a signal.
void CRackServer::Loop::Flush(Connection& c) {
    while (!c.out.empty()) {
        const std::string& front = *c.out.front();
        const ssize_t n =
            ::send(c.fd, front.data() + c.offset, front.size() - c.offset, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // The socket buffer is full; EPOLLOUT will bring the loop back here.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Watch(c, true);
            return;
        }
        if (n < 0) {
            Close(c);
            return;
        }
        // Recorded as it leaves: bytes still queued when a connection closes were never sent.
        if (c.device->record && std::fwrite(front.data() + c.offset, 1, std::size_t(n),
                                            c.device->record) != std::size_t(n))
            std::perror("diduvoz-devicesim: record");
        c.offset += std::size_t(n);
        c.queued -= std::size_t(n);
        if (c.offset == front.size()) {
            c.out.pop_front();
            c.offset = 0;
        }
    }
    // Everything went out, so EPOLLOUT interest is dropped.
    Watch(c, false);
}

// Closing twice does nothing. Unsent bytes are dropped, and the connection leaves its device's
// list, so the next newest one gets pushes. Ownership moves to the graveyard, so the caller's
// reference stays valid for the rest of the batch.
void CRackServer::Loop::Close(Connection& c) {
    if (c.closed) return;
    c.closed = true;
    (void)::epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);  // closing removes it anyway
    CloseFd(c.fd);
    c.out.clear();
    c.queued = 0;
    // Flushing here puts every byte sent on this connection into the record file before it goes.
    if (c.device->record && std::fflush(c.device->record) != 0)
        std::perror("diduvoz-devicesim: record");
    auto& list = c.device->connections;
    list.erase(std::remove(list.begin(), list.end(), &c), list.end());
    const auto it = std::find_if(connections.begin(), connections.end(),
                                 [&](const auto& p) { return p.get() == &c; });
    if (it != connections.end()) {
        graveyard.push_back(std::move(*it));
        connections.erase(it);
    }
}

// Reschedules the timer before pushing, so the period holds whether or not anything is sent.
void CRackServer::Loop::Fire(const Timer& timer) {
    Device& device = *devices[std::size_t(timer.device)];
    const double every = timer.smart ? settings.smartEvery : settings.alarmEvery;
    Timer next = timer;
    // Example: a 1-second timer due at 10.0 s but handled at 12.5 s would next be due at 11.0 s.
    // The line below moves it to 13.5 s.
    next.when += Every(every);
    const auto now = Clock::now();
    if (next.when < now) next.when = now + Every(every);  // fell behind: no burst to catch up
    timers.push(next);
    if (device.connections.empty()) return;  // no console: the push goes nowhere, as one device
    // Only the newest connection gets the push, since the device's list keeps accept order.
    Connection& c = *device.connections.back();
    // Under pushWhileSubscribed an unsubscribed newest connection gets nothing, even when an older
    // connection is subscribed.
    if (settings.pushWhileSubscribed && !c.subscribed) return;
    // Past 32 MiB unsent, the push is counted and dropped instead of queued.
    if (c.queued > kMaxQueued) {
        skipped.fetch_add(1);
        return;
    }
    // The sequence number counts only events actually built, so a push dropped above does not
    // advance it.
    if (timer.smart)
        Queue(c, std::make_shared<const std::string>(
                     settings.smartEvent(device.number, ++device.smartSeq)));
    else
        Queue(c, alarm);
}

CRackServer::CRackServer() = default;

CRackServer::~CRackServer() { Stop(0); }

// A second Start on a running rack fails. The loop is fully opened before the thread starts; on
// failure the local loop is destroyed here, closing what it had opened.
bool CRackServer::Start(const RackSettings& settings, std::string& error) {
    if (m_loop) {
        error = "already serving";
        return false;
    }
    auto loop = std::make_unique<Loop>();
    loop->settings = settings;
    if (!loop->Open(error)) return false;
    m_loop = std::move(loop);
    // The thread gets a raw pointer. m_loop keeps ownership and is reset only after Stop has
    // joined the thread.
    m_thread = std::thread([loop = m_loop.get()] { loop->Run(); });
    return true;
}

std::uint16_t CRackServer::Port(int device) const {
    // A device number out of range, or a stopped rack, gives 0.
    if (!m_loop || device < 1 || device > int(m_loop->devices.size())) return 0;
    return m_loop->devices[std::size_t(device - 1)]->port;
}

// drainMs is stored before stopping, so Run sees the drain limit along with the flag. The eventfd
// write wakes an epoll_wait that may have no timeout, and it is retried only when interrupted.
void CRackServer::Stop(int drainMs) {
    if (!m_thread.joinable()) return;
    m_loop->drainMs = drainMs;
    m_loop->stopping = true;
    const std::uint64_t one = 1;
    while (::write(m_loop->wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    m_thread.join();
    // The count is saved before the loop is destroyed, so SkippedPushes still reports it after
    // Stop.
    m_skipped = m_loop->skipped.load();
    m_loop.reset();  // closes every connection and flushes the records
}

std::size_t CRackServer::SkippedPushes() const {
    // While the loop exists its live counter is read; after Stop, the saved count is returned.
    return m_loop ? m_loop->skipped.load() : m_skipped;
}

}  // namespace devsim
