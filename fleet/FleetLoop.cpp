#include "FleetLoop.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <new>
#include <queue>
#include <utility>

#include "common/HostAddress.h"
#include "longconn/MessageFramer.h"
#include "longconn/ReceiveStream.h"
#include "longconn/Subscription.h"
#include "longconn/SubscriptionSequence.h"
#include "platform/Files.h"
#include "platform/Wakeup.h"

namespace {

using Clock = std::chrono::steady_clock;

// Shared by every device: the receive stream reads into the message itself when it can.
constexpr std::size_t kScratchBytes = std::size_t{128} * 1024;
// Reads one device gets before the others have their turn; the rest waits for the next round.
constexpr int kReadsPerTurn = 4;
constexpr std::uint64_t kWakeKey = ~std::uint64_t{0};
constexpr std::uint64_t kResolvedKey = ~std::uint64_t{0} - 1;

void Signal(int fd) { platform::SignalWakeFd(fd); }

void Drain(int fd) { platform::DrainWakeFd(fd); }

// The message's bytes from the log, where the framer left its body; false when they are not
// all there (a short log, a log gone) or there is no memory for them.
bool ReadBack(const std::string& logPath, FramedMessage& message, std::string& why) {
    if (message.logOffset == FramedMessage::kNoOffset) {
        why = "the log does not hold it";
        return false;
    }
    const std::uint64_t size = message.Size();
    std::string bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        why = "no memory for it";
        return false;
    }
    const std::optional<std::uint64_t> got =
        platform::ReadFileAt(logPath, message.logOffset, bytes.data(), size);
    if (!got) {
        why = "the log cannot be read";
        return false;
    }
    if (*got != size) {
        why = "the log does not hold all of it";
        return false;
    }
    if (message.framing == FramedMessage::Chunked &&
        !CMessageFramer::DecodeChunks(std::string_view(bytes).substr(message.bodyOffset),
                                      message.decoded)) {
        why = "the log does not hold it as it came";
        return false;
    }
    message.bytes = std::move(bytes);
    message.bodyInLog = false;
    return true;
}

}  // namespace

// Names looked up on a few threads of their own, which outlive the loop when a lookup hangs:
// getaddrinfo cannot be interrupted, so nobody waits for one.
struct CFleetLoop::Resolvers {
    struct Ask {
        std::size_t index;
        std::string name, port;
    };
    explicit Resolvers(FleetResolver r) : resolver(std::move(r)) {
        wakeFd = platform::OpenWakeFd();
    }
    ~Resolvers() { platform::CloseWakeFd(wakeFd); }
    Resolvers(const Resolvers&) = delete;
    Resolvers& operator=(const Resolvers&) = delete;

    static void Ask(const std::shared_ptr<Resolvers>& self, Ask ask) {
        std::lock_guard<std::mutex> lock(self->mutex);
        self->asks.push_back(std::move(ask));
        if (self->idle == 0 && self->threads < kResolverThreads) {
            ++self->threads;
            std::thread(&Resolvers::Serve, self).detach();
        } else {
            self->asked.notify_one();
        }
    }
    static void Serve(const std::shared_ptr<Resolvers>& self) {
        std::unique_lock<std::mutex> lock(self->mutex);
        for (;;) {
            ++self->idle;
            self->asked.wait(lock, [&] { return self->closed || !self->asks.empty(); });
            --self->idle;
            if (self->closed) break;
            const struct Ask ask = std::move(self->asks.front());
            self->asks.pop_front();
            lock.unlock();
            platform::Endpoints found;
            const bool resolved = self->resolver
                                      ? self->resolver(ask.name, ask.port, found)
                                      : platform::Resolve(ask.name, ask.port, false, found);
            if (!resolved) found.clear();
            lock.lock();
            if (self->closed) break;
            self->answers.emplace_back(ask.index, std::move(found));
            Signal(self->wakeFd);
        }
        --self->threads;
    }
    void Close() {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        asked.notify_all();
    }
    std::vector<std::pair<std::size_t, platform::Endpoints>> Answers() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(answers, {});
    }

    FleetResolver resolver;
    int wakeFd = -1;
    std::mutex mutex;
    std::condition_variable asked;
    std::deque<struct Ask> asks;
    std::vector<std::pair<std::size_t, platform::Endpoints>> answers;
    std::size_t threads = 0, idle = 0;
    bool closed = false;
};

// Runs what waits on pictures or on the log, in the order given, one thing at a time: a 60 MB
// event costs its size once, whichever device sent it, and a disk that stalls a picture write
// holds up only the devices whose turn comes after it, never the loop.
class CFleetLoop::CWorker {
public:
    explicit CWorker(int wakeFd) : m_wakeFd(wakeFd) {}
    ~CWorker() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_posted.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    CWorker(const CWorker&) = delete;
    CWorker& operator=(const CWorker&) = delete;

    void Post(std::size_t index, std::function<void()> work) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_work.emplace_back(index, std::move(work));
        if (!m_thread.joinable()) m_thread = std::thread(&CWorker::Run, this);
        m_posted.notify_one();
    }
    // Devices whose posted work is done since the last call, once per piece of work.
    std::vector<std::size_t> Done() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_done, {});
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_posted.wait(lock, [this] { return m_stop || !m_work.empty(); });
            if (m_work.empty()) return;  // stopped with nothing left
            auto [index, work] = std::move(m_work.front());
            m_work.pop_front();
            lock.unlock();
            try {
                work();
            } catch (const std::bad_alloc&) {
                // Its device's lines of this message are lost; the run goes on.
            }
            work = nullptr;  // its memory goes before the next one's
            lock.lock();
            m_done.push_back(index);
            Signal(m_wakeFd);
        }
    }

    int m_wakeFd;
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::pair<std::size_t, std::function<void()>>> m_work;
    std::vector<std::size_t> m_done;
    bool m_stop = false;
    std::thread m_thread;
};

struct CFleetLoop::Conn : ILongConnectionSink {
    enum class State { Idle, Resolving, Connecting, Connected, Done };

    Conn(CFleetLoop& l, std::size_t i, Device dev)
        : loop(l),
          index(i),
          d(std::move(dev)),
          stream(d.logPath, this),
          sequence(l.m_options.subscriptions.size(), l.m_options.replyWait) {
        stream.SetHoldLimit(kHeldMessageBytes);
    }

    // Counted here so the loop sees replies and pushed messages as the stream hands them on.
    void OnMessage(const FramedMessage& message) override {
        if (message.kind == FramedMessage::Reply)
            ++result.replies;
        else
            ++result.pushed;
        loop.HandOn(*this, message);
    }
    // The worker hands every smart event's body on with its message.
    void OnSmartEvent(const char*, std::size_t) override {}
    void OnNote(const std::string& note) override {
        loop.Deliver(*this, [note](IFleetDeviceSink& sink) { sink.OnNote(note); });
    }
    void OnClosedByDevice() override {
        loop.Deliver(*this, [](IFleetDeviceSink& sink) { sink.OnClosedByDevice(); });
    }
    void OnNotKept(const NotKept& failure) override {
        if (d.sink) d.sink->OnNotKept(failure);
    }

    CFleetLoop& loop;
    std::size_t index;
    Device d;
    CReceiveStream stream;
    bool streamOpen = false;  // Begin called, End not yet
    std::size_t queued = 0;   // pieces of work posted for it and not yet done
    bool paused = false;      // its socket is not read until they are
    bool lookedUp = false;    // addresses holds the lookup's answer
    platform::Endpoints addresses;
    const char* refusal = nullptr;  // a check before connecting failed: its message
    std::size_t nextAddress = 0;    // addresses.size(): none left
    bool socketFailed = false;
    State state = State::Idle;
    int fd = -1;
    Clock::time_point connectDeadline;
    std::string out;  // the request being written
    std::size_t outAt = 0;
    Clock::time_point sendDeadline;
    CSubscriptionSequence sequence;
    std::optional<Clock::time_point> timerAt;
    FleetDeviceResult result;
};

CFleetLoop::CFleetLoop(FleetLoopOptions options, std::vector<Device> devices)
    : m_options(std::move(options)),
      m_resolvers(std::make_shared<Resolvers>(std::move(m_options.resolver))) {
    m_conns.reserve(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        auto c = std::make_unique<Conn>(*this, i, std::move(devices[i]));
        const FleetDevice& dev = c->d.device;
        const auto checked = CheckConnectFields(dev.address, dev.user, dev.password);
        if (checked != CLongConnection::ConnectResult::Ok)
            c->refusal = ConnectResultMessage(checked).value_or(kMsgLongConnectFail);
        m_conns.push_back(std::move(c));
    }
    m_wakeFd = platform::OpenWakeFd();
    m_doneFd = platform::OpenWakeFd();
    m_worker = std::make_unique<CWorker>(m_wakeFd);
}

CFleetLoop::~CFleetLoop() {
    Stop("done");
    Join();
    m_worker.reset();
    m_resolvers->Close();
    for (auto& c : m_conns) platform::CloseFd(c->fd);
    for (int fd : {m_wakeFd, m_doneFd}) platform::CloseWakeFd(fd);
}

bool CFleetLoop::Start() {
    if (m_thread.joinable() || !m_poller.Valid() || m_wakeFd < 0 || m_doneFd < 0 ||
        m_resolvers->wakeFd < 0)
        return false;
    if (!m_poller.Add(m_wakeFd, platform::CPoller::kReadable, kWakeKey)) return false;
    if (!m_poller.Add(m_resolvers->wakeFd, platform::CPoller::kReadable, kResolvedKey))
        return false;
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
    if (c.paused) events &= ~static_cast<std::uint32_t>(platform::CPoller::kReadable);
    // The descriptor rides along, so an event of a socket closed in the same round is known.
    m_poller.Watch(c.fd, events,
                   (static_cast<std::uint64_t>(c.index) << 32) | static_cast<std::uint32_t>(c.fd));
}

void CFleetLoop::CloseSocket(Conn& c, bool reset) {
    if (c.fd < 0) return;
    if (reset) {
        // Unsent bytes are dropped rather than left in the system for a device that may never
        // read them.
        platform::ResetOnClose(c.fd);
    }
    m_poller.Remove(c.fd);
    platform::CloseFd(c.fd);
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
    if (c.state == Conn::State::Connecting || c.state == Conn::State::Resolving)
        earlier(c.connectDeadline);
    if (c.streamOpen)
        if (const auto due = c.stream.NotesDueAt()) earlier(*due);
    if (c.state == Conn::State::Connected && !c.out.empty()) earlier(c.sendDeadline);
    if (c.state == Conn::State::Connected)
        if (const auto due = c.sequence.ReplyDeadline()) earlier(*due);
    if (at && (!c.timerAt || *at != *c.timerAt)) m_timers.push({*at, c.index});
    c.timerAt = at;
}

void CFleetLoop::BeginConnect(Conn& c) {
    c.connectDeadline = Clock::now() + std::chrono::milliseconds(m_options.connectTimeoutMs);
    c.socketFailed = false;
    if (c.refusal) {
        ConnectFailed(c);
        return;
    }
    if (!c.lookedUp) {
        const FleetDevice& dev = c.d.device;
        const std::string name = host_address::Unbracketed(dev.address);
        const std::string port = std::to_string(ParseLongPort(dev.longPort));
        platform::Endpoints found;
        // An address needs no lookup; a name waits for a resolver thread, not the loop.
        if (!name.empty() && !platform::Resolve(name, port, true, found)) {
            c.state = Conn::State::Resolving;
            Resolvers::Ask(m_resolvers, {c.index, name, port});
            Schedule(c);
            return;
        }
        c.lookedUp = true;
        c.addresses = std::move(found);
    }
    FirstAddress(c);
}

void CFleetLoop::FirstAddress(Conn& c) {
    c.nextAddress = 0;
    if (c.addresses.empty()) {
        ConnectFailed(c);
        return;
    }
    TryAddress(c);
}

void CFleetLoop::Resolved(Conn& c, platform::Endpoints found) {
    if (c.state != Conn::State::Resolving) return;  // too late: the device has ended
    c.state = Conn::State::Idle;
    c.lookedUp = true;
    c.addresses = std::move(found);
    FirstAddress(c);  // within the limit that began with the lookup
}

void CFleetLoop::Deliver(Conn& c, std::function<void(IFleetDeviceSink&)> tell) {
    if (!c.d.sink) return;
    if (c.queued == 0) {
        tell(*c.d.sink);
        return;
    }
    // After what the worker still has of this device, in order.
    ++c.queued;
    IFleetDeviceSink* sink = c.d.sink;
    m_worker->Post(c.index, [sink, tell = std::move(tell)] { tell(*sink); });
}

void CFleetLoop::HandOn(Conn& c, const FramedMessage& message) {
    if (!c.d.sink) return;
    const bool smart =
        message.kind == FramedMessage::Pushed && message.Size() > kSmartEventThreshold;
    if (!smart && !message.bodyInLog) {
        if (c.queued == 0)
            c.d.sink->OnMessage(message);
        else
            Deliver(c, [copy = message](IFleetDeviceSink& sink) { sink.OnMessage(copy); });
        return;
    }
    // Read back and pictures on the worker; the device waits for them, the others do not.
    ++c.queued;
    IFleetDeviceSink* sink = c.d.sink;
    m_worker->Post(c.index, [sink, smart, logPath = c.d.logPath, copy = message]() mutable {
        std::string why;
        try {
            if (copy.bodyInLog && !ReadBack(logPath, copy, why)) {
                sink->OnMessage(copy);
                sink->OnNote(
                    "The body of this message (" + std::to_string(copy.contentLength) +
                    " bytes) was left in the log to save memory and could not be read back (" +
                    why + ")" + (smart ? "; its pictures were not saved." : "."));
                return;
            }
            sink->OnMessage(copy);
            if (smart) {
                // A chunked event is walked without its chunk lines.
                const bool chunked = copy.framing == FramedMessage::Chunked;
                char* body = chunked ? copy.decoded.data() : copy.bytes.data() + copy.bodyOffset;
                sink->OnSmartEventInPlace(body, chunked ? copy.decoded.size() : copy.contentLength);
            }
        } catch (const std::bad_alloc&) {
            const std::size_t length = copy.contentLength;
            copy = FramedMessage();  // gives back what it can before telling
            sink->OnNote("A message of " + std::to_string(length) +
                         " body bytes could not be handed on: there was no memory for it.");
        }
    });
}

void CFleetLoop::Pause(Conn& c) {
    if (c.paused) return;
    c.paused = true;
    if (c.fd >= 0) Watch(c, c.out.empty() ? 0u : platform::CPoller::kWritable);
}

void CFleetLoop::Resume(Conn& c) {
    if (!c.paused) return;
    c.paused = false;
    // Whatever waited in the socket meanwhile is read now.
    if (c.state == Conn::State::Connected && c.fd >= 0)
        Watch(c, c.out.empty() ? platform::CPoller::kReadable
                               : platform::CPoller::kReadable | platform::CPoller::kWritable);
}

void CFleetLoop::WorkDone() {
    for (const std::size_t index : m_worker->Done()) {
        Conn& c = *m_conns[index];
        if (c.queued > 0 && --c.queued == 0) Resume(c);
    }
}

void CFleetLoop::TryAddress(Conn& c) {
    // Each address in the order the resolver gives, all within the one limit.
    while (c.nextAddress < c.addresses.size()) {
        const platform::Endpoint& ai = c.addresses[c.nextAddress++];
        c.fd = platform::OpenStream(ai);
        if (c.fd < 0) {
            c.socketFailed = true;
            c.nextAddress = c.addresses.size();
            break;
        }
        const platform::ConnectStart started = platform::StartConnect(c.fd, ai);
        if (started == platform::ConnectStart::Connected) {
            Connected(c);
            return;
        }
        if (started == platform::ConnectStart::InProgress) {
            c.state = Conn::State::Connecting;
            Watch(c, platform::CPoller::kWritable);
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
        Deliver(c, [message](IFleetDeviceSink& sink) {
            if (*message) sink.OnFailure(message, IFleetDeviceSink::Failure::Connect);
            // The send that follows a failed connect fails too.
            sink.OnFailure(kMsgSendFail, IFleetDeviceSink::Failure::Connect);
        });
    }
    Finish(c, "done");
}

void CFleetLoop::Connected(Conn& c) {
    platform::SetStreamOptions(c.fd);
    c.state = Conn::State::Connected;
    c.result.connected = true;
    c.stream.Begin();
    c.streamOpen = true;
    Watch(c, platform::CPoller::kReadable);
    SendNext(c);
}

void CFleetLoop::SendNext(Conn& c) {
    c.sequence.StopWaiting();
    if (c.sequence.AllSent()) {
        Schedule(c);
        return;
    }
    if (c.state != Conn::State::Connected) {
        // The device closed meanwhile: the next send reconnects first.
        BeginConnect(c);
        return;
    }
    const FleetSubscription& s = m_options.subscriptions[c.sequence.Next()];
    const FleetDevice& dev = c.d.device;
    const auto request = BuildSubscribeRequest(dev.address, s.name, s.file, dev.user, dev.password,
                                               c.stream.ServerAddress());
    if (!request) {
        c.result.failure = IFleetDeviceSink::Failure::Request;
        Deliver(c, [file = s.file](IFleetDeviceSink& sink) {
            sink.OnFailure("Cannot build the request of " + file,
                           IFleetDeviceSink::Failure::Request);
        });
        Finish(c, "done");
        return;
    }
    Deliver(c, [name = s.name, file = s.file, text = *request](IFleetDeviceSink& sink) {
        sink.OnRequest(name, file, text);
    });
    c.out = *request;
    c.outAt = 0;
    c.sequence.Sending(c.result.replies);
    c.sendDeadline = Clock::now() + std::chrono::milliseconds(m_options.sendTimeoutMs);
    Write(c);
}

void CFleetLoop::Write(Conn& c) {
    while (c.outAt < c.out.size()) {
        const long n = platform::SendSome(c.fd, c.out.data() + c.outAt, c.out.size() - c.outAt);
        if (n < 0) {
            if (n == platform::kWouldBlock) {
                Watch(c, platform::CPoller::kReadable | platform::CPoller::kWritable);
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
    Watch(c, platform::CPoller::kReadable);
    c.sequence.Sent(Clock::now());
    if (c.sequence.ReplyCame(c.result.replies)) {
        SendNext(c);
        return;
    }
    Schedule(c);
}

void CFleetLoop::SendFailed(Conn& c) {
    ++c.result.errors;
    c.result.failure = IFleetDeviceSink::Failure::Send;
    // The device may hold part of a request: the connection ends, without calling it a close.
    CloseSocket(c, true);
    EndStream(c, false);
    Deliver(c, [](IFleetDeviceSink& sink) {
        sink.OnFailure(kMsgSendFail, IFleetDeviceSink::Failure::Send);
    });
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
        const long n = platform::ReceiveSome(c.fd, window.data(), window.size(), false);
        if (n == platform::kWouldBlock) return;
        if (n <= 0) {
            ClosedByDevice(c);
            return;
        }
        try {
            c.stream.Received(static_cast<std::size_t>(n));
        } catch (const std::bad_alloc&) {
            // One device's message, not the whole run: what was held of it is given up (its bytes
            // are in the log) and framing starts again at the next message.
            c.stream.Begin();
            Deliver(c, [](IFleetDeviceSink& sink) {
                sink.OnNote("Dropped the message being received: there was no memory for it.");
            });
        }
        if (!AfterReceive(c)) return;
        if (c.queued > 0) {
            Pause(c);
            return;
        }
        Schedule(c);  // notes held from a flood are said when due, even if nothing follows
        if (static_cast<std::size_t>(n) < window.size()) return;  // drained for now
    }
}

bool CFleetLoop::AfterReceive(Conn& c) {
    if (m_options.untilEvents && c.result.pushed >= *m_options.untilEvents) {
        Finish(c, "events");
        return false;
    }
    if (c.sequence.ReplyCame(c.result.replies)) {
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
        Deliver(c, [](IFleetDeviceSink& sink) {
            sink.OnFailure(kMsgSendFail, IFleetDeviceSink::Failure::Send);
        });
        Finish(c, "done");
        return;
    }
    if (!c.sequence.AllSent()) {
        SendNext(c);  // reconnects
        return;
    }
    Finish(c, "closed", true);
}

void CFleetLoop::Timers(Conn& c, Clock::time_point now) {
    if (c.streamOpen)
        if (const auto due = c.stream.NotesDueAt(); due && now >= *due) c.stream.TickNotes();
    if (c.state == Conn::State::Resolving && now >= c.connectDeadline) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", m_options.connectTimeoutMs / 1000.0);
        const std::string text = "The name " + host_address::Unbracketed(c.d.device.address) +
                                 " was not resolved within the connect limit of " + limit + " s.";
        Deliver(c, [text](IFleetDeviceSink& sink) { sink.OnDiagnostic(text); });
        ConnectFailed(c);
        return;
    }
    if (c.state == Conn::State::Connecting && now >= c.connectDeadline) {
        ConnectFailed(c);
        return;
    }
    if (c.state != Conn::State::Connected) return;
    if (!c.out.empty() && now >= c.sendDeadline) {
        const std::string text = "The device took no more of " + Label(c.sequence.Next()) +
                                 " within " + std::to_string(m_options.sendTimeoutMs / 1000) +
                                 " s.";
        Deliver(c, [text](IFleetDeviceSink& sink) { sink.OnDiagnostic(text); });
        SendFailed(c);
        return;
    }
    if (c.sequence.ReplyOverdue(now)) {
        const std::size_t next = c.sequence.Next();
        const std::string text = "No reply to " + Label(next - 1) + " within " +
                                 m_options.replyWaitText + " s; sending " + Label(next) +
                                 " with the server address known so far.";
        Deliver(c, [text](IFleetDeviceSink& sink) { sink.OnDiagnostic(text); });
        SendNext(c);
        return;
    }
    Schedule(c);
}

std::string CFleetLoop::Label(std::size_t subscription) const {
    const FleetSubscription& s = m_options.subscriptions[subscription];
    return SubscriptionLabel(s.name, s.file);
}

void CFleetLoop::Finish(Conn& c, const std::string& reason, bool closedByDevice) {
    if (c.state == Conn::State::Done) return;
    if (!c.out.empty()) {
        const std::string text = "Stopped while sending " + Label(c.sequence.Next()) + ".";
        Deliver(c, [text](IFleetDeviceSink& sink) { sink.OnDiagnostic(text); });
    }
    CloseSocket(c, !c.out.empty());
    EndStream(c, false);
    c.stream.CloseLog();
    c.state = Conn::State::Done;
    c.sequence.StopWaiting();
    c.timerAt.reset();
    c.result.reason = reason;
    c.result.closed = closedByDevice;
    --m_running;
}

void CFleetLoop::Run() {
    m_scratch.assign(kScratchBytes, 0);
    m_running = m_conns.size();
    for (auto& c : m_conns) BeginConnect(*c);
    std::optional<Clock::time_point> end;
    if (m_options.runFor) end = m_started + *m_options.runFor;
    std::vector<platform::CPoller::Event> events(256);
    while (m_running > 0) {
        std::optional<Clock::time_point> until = end;
        if (!m_timers.empty() && (!until || m_timers.top().at < *until)) until = m_timers.top().at;
        int timeoutMs = -1;
        if (until) {
            // Rounded up so the wait never wakes just short of its limit and spins.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
            timeoutMs = static_cast<int>(std::clamp<long long>(left.count(), 0, 60000));
        }
        const int n = m_poller.Wait(events, timeoutMs);
        if (n < 0) break;
        for (int i = 0; i < n; ++i) {
            const platform::CPoller::Event& ev = events[static_cast<std::size_t>(i)];
            if (ev.key == kWakeKey) {  // the stop is looked at below
                Drain(m_wakeFd);
                WorkDone();
                continue;
            }
            if (ev.key == kResolvedKey) {
                Drain(m_resolvers->wakeFd);
                for (auto& [index, found] : m_resolvers->Answers())
                    Resolved(*m_conns[index], std::move(found));
                continue;
            }
            Conn& c = *m_conns[ev.key >> 32];
            if (c.fd < 0 || static_cast<std::uint32_t>(c.fd) != (ev.key & 0xFFFFFFFFu)) continue;
            if (c.state == Conn::State::Connecting) {
                if (platform::FinishedConnect(c.fd) == platform::ConnectOutcome::Connected) {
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
            if ((ev.events & (platform::CPoller::kReadable | platform::CPoller::kHangup)) &&
                !c.paused)
                Read(c);
            if ((ev.events & platform::CPoller::kWritable) && c.fd == fd &&
                c.state == Conn::State::Connected && !c.out.empty())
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
        if (m_running == 0) break;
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
    // What the worker still has for the devices is said before the run counts as done.
    m_worker.reset();
    m_done.store(true);
    Signal(m_doneFd);
}
