/*
 * Runs one CPlanRun per device, all at once, on the calling thread. A single poller watches each
 * device's long-connection socket, the sockets libcurl asks for through the multi handle, a wake
 * descriptor for name lookups done on other threads, and an optional stop descriptor. Each Dev
 * holds the action under way as its Busy state. The receive stream calls back into the Dev, and
 * each finished action or callback marks the device ready. On the next turn Loop calls Advance,
 * which asks the run for actions until one leaves the device busy. Setup must succeed before Loop,
 * and Loop returns once every run has reached Finished.
 */
#include "runner/FleetPlanDriver.h"

#include <deque>
#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <optional>
#include <queue>
#include <span>
#include <thread>
#include <utility>

#include "catalogue/InterfaceFiles.h"
#include "common/HostAddress.h"
#include "events/SmartEvent.h"
#include "longconn/LongConnection.h"
#include "longconn/ReceiveStream.h"
#include "platform/Poller.h"
#include "platform/Socket.h"
#include "platform/Wakeup.h"

namespace runner {

namespace {

// Keys of the poller: a device's socket is (index << 32 | fd); libcurl's sockets carry the top
// bit, so neither can be taken for the other.
constexpr std::uint64_t kCurlBit = std::uint64_t{1} << 63;
// The two fixed keys lack the curl bit, and Loop tests for them before it tests the curl bit or
// splits a key into index and fd, so neither is read as a device.
constexpr std::uint64_t kStopKey = kCurlBit - 1;
constexpr std::uint64_t kLookupKey = kCurlBit - 2;
// The limit covers the whole connect: the name lookup, every address tried and the non-blocking
// connect. Timers ends the connect once it passes.
constexpr int kConnectTimeoutMs = 3000;  // as one device's long connection
// Shared by every device: the receive stream reads into the message itself when it can.
constexpr std::size_t kScratchBytes = std::size_t{128} * 1024;
// Reads one device gets before the others have their turn.
constexpr int kReadsPerTurn = 4;
// Transfers handed to libcurl per turn of the loop. A whole rack added at once keeps the loop in
// libcurl for a second or more before the first request goes out, long enough for a device to
// drop the connection it just accepted; admitted a batch at a time, every connection is written
// soon after it is made, and no limit is set on how many run at once.
constexpr std::size_t kAdmitPerTurn = 64;

// Lets the unique_ptr clean the multi handle up. ~Impl resets it only after every admitted easy
// handle has been removed.
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Answers of name lookups made off the loop. Shared with the lookups, which may outlive the
// loop: getaddrinfo cannot be interrupted, so nobody waits for one.
struct Lookups {
    // A negative descriptor from OpenWakeFd is caught by Setup, which then refuses to run.
    Lookups() : wakeFd(platform::OpenWakeFd()) {}
    ~Lookups() { platform::CloseWakeFd(wakeFd); }
    Lookups(const Lookups&) = delete;
    Lookups& operator=(const Lookups&) = delete;
    // The index and generation name the lookup. Loop uses an answer only while the device still
    // awaits that generation; for example, a connect that timed out raised lookup from 3 to 4, so
    // answer 3 is dropped.
    struct Answer {
        std::size_t index;
        unsigned generation;
        platform::Endpoints found;
    };
    // Guards answers, which lookup threads append to and Loop swaps out in one step.
    std::mutex mutex;
    std::vector<Answer> answers;
    int wakeFd;
};

}  // namespace

struct CFleetPlanDriver::Impl {
    // One device: its settings, its run, its receive stream and picture saver, and the state of
    // its current action. As the stream's sink, each callback forwards to the run and then calls
    // Told, so the run is asked again on the next turn of the loop.
    struct Dev final : ILongConnectionSink {
        // None means the run may be asked for an action. Exchange, Connect and Send wait on the
        // loop, and Wait waits for a time or for anything to be told. Done makes MarkReady ignore
        // the device.
        enum class Busy { None, Exchange, Connect, Send, Wait, Done };
        Dev(Impl& owner, std::size_t i, FleetPlanDevice d)
            : impl(owner),
              index(i),
              settings(std::move(d.settings)),
              run(d.run),
              stream(JoinPath(d.folder, "ApiLog.txt"), this),
              saver(d.folder, &counters) {}

        void OnMessage(const FramedMessage& message) override {
            // Only a reply updates the server address, and it does so before the run sees the
            // message, so variables built afterwards carry it.
            if (message.kind == FramedMessage::Reply) run->SetServerAddress(stream.ServerAddress());
            run->LongMessage(Clock::now(), message);
            impl.Told(*this);
        }
        void OnSmartEvent(const char* body, std::size_t length) override {
            SavedPictures saved = saver.SaveSmartEventPictures(body, length);
            for (const NotKept& failure : saved.notKept) OnNotKept(failure);
            run->SmartEventPictures(Clock::now(), saved.files);
            impl.Told(*this);
        }
        void OnNote(const std::string& note) override {
            run->LongNote(Clock::now(), note);
            impl.Told(*this);
        }
        void OnClosedByDevice() override {
            run->LongClosed(Clock::now());
            impl.Told(*this);
        }
        // Counts the failure for NotKeptCount, then reports it as a note, which also wakes the
        // run.
        void OnNotKept(const NotKept& failure) override {
            ++notKept;
            OnNote(NotKeptMessage(failure));
        }

        Impl& impl;
        std::size_t index;
        DeviceSettings settings;
        CPlanRun* run;
        CReceiveStream stream;
        PictureCounters counters;
        CSmartEventSaver saver;
        std::size_t notKept = 0;

        Busy busy = Busy::None;
        bool ready = false;  // in the list of devices whose run is to be asked again
        // -1 while no socket is open. The connected flag below is set only by Connected, so an fd
        // being connected is not yet usable for sends.
        int fd = -1;
        bool connected = false;
        // True between stream.Begin and stream.End, so EndStream ends a stream at most once.
        bool streamOpen = false;
        unsigned lookup = 0;  // the lookup whose answer is awaited; older ones are dropped
        bool resolving = false;
        // The endpoints found for the connect; nextAddress is the next one TryAddress will try.
        platform::Endpoints addresses;
        std::size_t nextAddress = 0;
        // The bytes of the send under way; outAt counts how many of them the socket has taken.
        std::string out;
        std::size_t outAt = 0;
        Clock::time_point deadline{};  // of the connect or the send under way
        std::optional<Clock::time_point> waitUntil;
        // The time of the one timer entry that counts for this device. Heap entries with any other
        // time are stale and are skipped when they come due.
        std::optional<Clock::time_point> timerAt;
        // Set only while busy is Exchange. TransferDone and StopAll release it.
        std::unique_ptr<CShortExchange> exchange;
        CURL* easy = nullptr;
        bool admitted = false;  // easy is in the multi handle, not waiting for its turn
    };

    // Ordered by time. With std::greater the priority queue yields the earliest entry first.
    struct Timer {
        Clock::time_point at;
        std::size_t index;
        bool operator>(const Timer& other) const { return at > other.at; }
    };

    // Each Dev lives behind a unique_ptr, so its address stays fixed. The stream holds it as sink,
    // and the easy handle holds it as CURLOPT_PRIVATE.
    Impl(std::vector<FleetPlanDevice> devices, int stop) : stopFd(stop) {
        devs.reserve(devices.size());
        for (std::size_t i = 0; i < devices.size(); ++i)
            devs.push_back(std::make_unique<Dev>(*this, i, std::move(devices[i])));
    }
    // Each admitted easy handle leaves the multi handle before its exchange is destroyed. Handles
    // still queued were never added, so they are not removed.
    ~Impl() {
        for (auto& d : devs) {
            if (d->easy && d->admitted && multi) curl_multi_remove_handle(multi.get(), d->easy);
            d->exchange.reset();
            CloseSocket(*d, false);
        }
        multi.reset();  // after every easy handle left it
    }

    bool Setup();
    void Loop();
    void Told(Dev& d);
    void MarkReady(Dev& d);
    void Advance(Dev& d);
    void StartExchange(Dev& d, const ShortSendPlan& plan);
    void AddTransfer(Dev& d, void* handle);
    void Admit(Dev& d);
    void AdmitWaiting();
    // Leaves libcurl (or the queue) without a result.
    void DropTransfer(Dev& d);
    void TransferDone(Dev& d, CURLcode code);
    void CurlMessages();
    void StartConnect(Dev& d);
    void Resolved(Dev& d, platform::Endpoints found);
    void TryAddress(Dev& d);
    void Connected(Dev& d);
    void ConnectEnded(Dev& d, bool ok, const std::string& error);
    void StartSend(Dev& d, std::string bytes);
    void Write(Dev& d);
    void SendEnded(Dev& d, bool ok, const std::string& error);
    void Read(Dev& d);
    void ClosedByDevice(Dev& d);
    void CloseSocket(Dev& d, bool reset);
    void EndStream(Dev& d, bool closedByDevice);
    void Timers(Dev& d, Clock::time_point now);
    void Schedule(Dev& d);
    void StopAll();
    // The key packs the device index into the high 32 bits and the fd into the low ones. For
    // example, device 5 with fd 12 gives (5 << 32) | 12, and Loop drops an event whose low half no
    // longer matches the device's fd.
    void Watch(Dev& d, std::uint32_t events) {
        poller.Watch(
            d.fd, events,
            (static_cast<std::uint64_t>(d.index) << 32) | static_cast<std::uint32_t>(d.fd));
    }

    // libcurl's socket callback. The key is the curl bit plus the socket, so Loop can hand the
    // socket back to curl_multi_socket_action. CURL_POLL_REMOVE drops the watch.
    static int OnSocket(CURL*, curl_socket_t s, int what, void* user, void*) {
        auto* self = static_cast<Impl*>(user);
        if (what == CURL_POLL_REMOVE) {
            self->poller.Remove(s);
            return 0;
        }
        std::uint32_t events = 0;
        if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) events |= platform::CPoller::kReadable;
        if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT)
            events |= platform::CPoller::kWritable;
        self->poller.Watch(s, events, kCurlBit | static_cast<std::uint32_t>(s));
        return 0;
    }
    // libcurl's timer callback. A negative timeout means no timer is wanted; any other value
    // becomes the absolute time at which Loop calls curl_multi_socket_action with
    // CURL_SOCKET_TIMEOUT, and 0 means at once.
    static int OnTimer(CURLM*, long timeoutMs, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (timeoutMs < 0)
            self->curlTimer.reset();
        else
            self->curlTimer = Clock::now() + std::chrono::milliseconds(timeoutMs);
        return 0;
    }

    int stopFd;
    // Once set, Advance stops each run before asking it for an action.
    bool stopped = false;
    std::vector<std::unique_ptr<Dev>> devs;
    // Indexes of devices to advance. The ready flag on each Dev keeps an index from being listed
    // twice.
    std::vector<std::size_t> readyList;
    std::deque<std::size_t> waitingTransfers;  // devices whose transfer awaits its turn
    // Admissions since the turn began, failed ones included.
    std::size_t admittedThisTurn = 0;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers;
    platform::CPoller poller;
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::optional<Clock::time_point> curlTimer;
    // Held by shared_ptr because each detached lookup thread keeps a copy, so the answers stay
    // valid however long getaddrinfo takes.
    std::shared_ptr<Lookups> lookups = std::make_shared<Lookups>();
    std::vector<char> scratch;
    // Devices not yet Done. Loop sets it to the device count and ends at zero.
    std::size_t running = 0;
};

bool CFleetPlanDriver::Impl::Setup() {
    // curl_global_init is done once by the short exchange's URL split, before any handle.
    (void)SplitExchangeUrl("127.0.0.1", "");
    multi.reset(curl_multi_init());
    // Any failure returns before a run is asked for anything, so a false result from Run means no
    // run started.
    if (!multi || !poller.Valid() || lookups->wakeFd < 0) return false;
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, &Impl::OnSocket);
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, &Impl::OnTimer);
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERDATA, this);
    // The lookup wake descriptor and the stop descriptor use their fixed keys; libcurl's sockets
    // are added later through OnSocket.
    poller.Add(lookups->wakeFd, platform::CPoller::kReadable, kLookupKey);
    if (stopFd >= 0) poller.Add(stopFd, platform::CPoller::kReadable, kStopKey);
    scratch.assign(kScratchBytes, 0);
    return true;
}

// Only Wait is cut short. A device busy with a connect, send or exchange is listed as ready, but
// Advance asks its run nothing until that action ends.
void CFleetPlanDriver::Impl::Told(Dev& d) {
    // A wait lasts until anything is told.
    if (d.busy == Dev::Busy::Wait) {
        d.busy = Dev::Busy::None;
        d.waitUntil.reset();
    }
    MarkReady(d);
}

void CFleetPlanDriver::Impl::MarkReady(Dev& d) {
    // A Done device is never listed, so a late callback after Finished does not ask the run again.
    if (d.ready || d.busy == Dev::Busy::Done) return;
    d.ready = true;
    readyList.push_back(d.index);
}

// Asks the run for actions while nothing is under way. An action that completes in place, such as
// a refused exchange, a send with no connection or a disconnect, leaves busy at None, so the run
// is asked again at once. A wait with no time set lasts until Told.
void CFleetPlanDriver::Impl::Advance(Dev& d) {
    while (d.busy == Dev::Busy::None) {
        if (stopped) d.run->Stop(Clock::now());
        Action action = d.run->Next(Clock::now());
        switch (action.type) {
        case Action::Type::Exchange: StartExchange(d, *action.exchange); break;
        case Action::Type::Connect: StartConnect(d); break;
        case Action::Type::Send: StartSend(d, std::move(action.bytes)); break;
        case Action::Type::Disconnect:
            CloseSocket(d, false);
            // What the stream held until the close is part of the run.
            EndStream(d, false);
            // The disconnect ends in place, so busy stays None and the loop asks the run for its
            // next action.
            d.run->DisconnectDone(Clock::now());
            break;
        case Action::Type::Wait:
            d.busy = Dev::Busy::Wait;
            d.waitUntil = action.until;
            Schedule(d);
            break;
        // Releases the socket and the log, then leaves busy at Done, which ends the loop over this
        // device and lowers running once.
        case Action::Type::Finished:
            CloseSocket(d, false);
            EndStream(d, false);
            d.stream.CloseLog();
            d.busy = Dev::Busy::Done;
            d.timerAt.reset();
            --running;
            break;
        }
    }
}

// A refused plan and an exchange that cannot start both report their result at once, with busy
// unchanged. Only a handle that was handed out makes the device wait as an Exchange.
void CFleetPlanDriver::Impl::StartExchange(Dev& d, const ShortSendPlan& plan) {
    if (plan.refused) {
        d.run->ExchangeDone(Clock::now(), plan.Run());
        return;
    }
    d.exchange = std::make_unique<CShortExchange>(plan.connection, plan.requestUtf8);
    void* handle = d.exchange->Start();
    if (!handle) {
        const ExchangeResult result = d.exchange->TakeResult();
        d.exchange.reset();
        d.run->ExchangeDone(Clock::now(), result);
        return;
    }
    AddTransfer(d, handle);
}

// CURLOPT_PRIVATE lets CurlMessages find the Dev that owns a finished handle. Once the turn's
// batch is full, the handle waits in waitingTransfers with admitted false.
void CFleetPlanDriver::Impl::AddTransfer(Dev& d, void* handle) {
    CURL* h = handle;
    curl_easy_setopt(h, CURLOPT_PRIVATE, &d);
    // As a blocking exchange's own handle does, no connection outlives its exchange: a later
    // step never meets a kept connection the device closed meanwhile.
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    d.easy = h;
    d.busy = Dev::Busy::Exchange;
    d.admitted = false;
    if (admittedThisTurn >= kAdmitPerTurn) {
        waitingTransfers.push_back(d.index);
        return;
    }
    Admit(d);
}

void CFleetPlanDriver::Impl::Admit(Dev& d) {
    // Counted before the add, so even failing adds use up the turn's batch.
    ++admittedThisTurn;
    if (curl_multi_add_handle(multi.get(), d.easy) != CURLM_OK) {
        // Cleared first so DropTransfer, called from TransferDone, does not remove a handle the
        // multi never took. CURLE_FAILED_INIT then goes to the exchange as the transfer's result.
        d.easy = nullptr;
        TransferDone(d, CURLE_FAILED_INIT);
        return;
    }
    d.admitted = true;
}

// Called at the start of each turn after the counter is reset, oldest first. A queue longer than
// kAdmitPerTurn drains over several turns; Loop polls with no wait while any remain.
void CFleetPlanDriver::Impl::AdmitWaiting() {
    while (admittedThisTurn < kAdmitPerTurn && !waitingTransfers.empty()) {
        Dev& d = *devs[waitingTransfers.front()];
        waitingTransfers.pop_front();
        // A stop may have ended its exchange meanwhile.
        if (d.busy == Dev::Busy::Exchange && d.easy && !d.admitted) Admit(d);
    }
}

void CFleetPlanDriver::Impl::DropTransfer(Dev& d) {
    if (d.easy && d.admitted) curl_multi_remove_handle(multi.get(), d.easy);
    d.easy = nullptr;
    d.admitted = false;
}

void CFleetPlanDriver::Impl::TransferDone(Dev& d, CURLcode code) {
    DropTransfer(d);
    // A non-null handle from Performed is a further transfer of the same exchange. It is queued
    // like the first, and busy stays Exchange.
    if (void* next = d.exchange->Performed(code)) {
        AddTransfer(d, next);
        return;
    }
    const ExchangeResult result = d.exchange->TakeResult();
    d.exchange.reset();
    // busy goes back to None before ExchangeDone, so the run is asked for its next action on the
    // following turn.
    d.busy = Dev::Busy::None;
    d.run->ExchangeDone(Clock::now(), result);
    MarkReady(d);
}

void CFleetPlanDriver::Impl::CurlMessages() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        // Only finished transfers matter; other kinds of message are skipped.
        if (message->msg != CURLMSG_DONE) continue;
        Dev* d = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &d);
        const CURLcode code = message->data.result;
        // A handle this device no longer holds gives a message that is not reported.
        if (d && d->easy == message->easy_handle) TransferDone(*d, code);
    }
}

// Checks the fields first. A refusal is reported with busy left at None, and a zero port counts as
// BadPort only when the fields themselves pass.
void CFleetPlanDriver::Impl::StartConnect(Dev& d) {
    const DeviceSettings& s = d.settings;
    const std::uint16_t port = ParseLongPort(s.longPort);
    CLongConnection::ConnectResult refused = CheckConnectFields(s.address, s.user, s.password);
    if (refused == CLongConnection::ConnectResult::Ok && port == 0)
        refused = CLongConnection::ConnectResult::BadPort;
    if (refused != CLongConnection::ConnectResult::Ok) {
        const auto message = ConnectResultMessage(refused);
        d.run->ConnectDone(Clock::now(), false, message ? *message : kMsgLongConnectFail);
        return;
    }
    // Any earlier socket and stream end before the new connect, so the run sees the old stream
    // close first.
    CloseSocket(d, false);
    EndStream(d, false);
    d.busy = Dev::Busy::Connect;
    // Set before the lookup, so lookup time counts against the same limit.
    d.deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    const std::string name = host_address::Unbracketed(s.address);
    const std::string portText = std::to_string(port);
    platform::Endpoints found;
    // An address needs no lookup; a name is looked up off the loop, within the connect limit.
    if (platform::Resolve(name, portText, true, found)) {
        Resolved(d, std::move(found));
        return;
    }
    d.resolving = true;
    // Raising the counter makes any answer from an older lookup of this device stale.
    const unsigned generation = ++d.lookup;
    // The thread captures only the shared Lookups and copies of the values, never the Impl or the
    // Dev, so it may finish after the loop has ended.
    std::thread([shared = lookups, index = d.index, generation, name, portText] {
        Lookups::Answer answer{index, generation, {}};
        // A failed lookup answers with no endpoints, which makes TryAddress report the connect as
        // failed at once.
        if (!platform::Resolve(name, portText, false, answer.found)) answer.found.clear();
        const std::lock_guard<std::mutex> lock(shared->mutex);
        shared->answers.push_back(std::move(answer));
        platform::SignalWakeFd(shared->wakeFd);
    }).detach();
    Schedule(d);
}

void CFleetPlanDriver::Impl::Resolved(Dev& d, platform::Endpoints found) {
    d.resolving = false;
    d.addresses = std::move(found);
    d.nextAddress = 0;
    TryAddress(d);
}

// Tries endpoints in order from nextAddress. An immediate refusal closes that socket and moves on;
// a connect in progress waits for writability; a socket that cannot be opened ends the whole
// connect. Loop calls this again after an asynchronous failure, so with two addresses a refused
// first one leads on to the second.
void CFleetPlanDriver::Impl::TryAddress(Dev& d) {
    while (d.nextAddress < d.addresses.size()) {
        const platform::Endpoint& endpoint = d.addresses[d.nextAddress++];
        d.fd = platform::OpenStream(endpoint);
        if (d.fd < 0) break;
        const platform::ConnectStart started = platform::StartConnect(d.fd, endpoint);
        if (started == platform::ConnectStart::Connected) {
            Connected(d);
            return;
        }
        if (started == platform::ConnectStart::InProgress) {
            Watch(d, platform::CPoller::kWritable);
            Schedule(d);
            return;
        }
        CloseSocket(d, false);
    }
    CloseSocket(d, false);
    ConnectEnded(d, false, kMsgLongConnectFail);
}

void CFleetPlanDriver::Impl::Connected(Dev& d) {
    // Stream options are set once the connect is known to have succeeded, and the socket is then
    // watched for reading only.
    platform::SetStreamOptions(d.fd);
    d.connected = true;
    d.stream.Begin();
    d.streamOpen = true;
    Watch(d, platform::CPoller::kReadable);
    ConnectEnded(d, true, {});
}

void CFleetPlanDriver::Impl::ConnectEnded(Dev& d, bool ok, const std::string& error) {
    d.busy = Dev::Busy::None;
    // Cleared so that a lookup answer arriving now finds the device no longer resolving.
    d.resolving = false;
    d.run->ConnectDone(Clock::now(), ok, error);
    MarkReady(d);
}

void CFleetPlanDriver::Impl::StartSend(Dev& d, std::string bytes) {
    // With no connection the send fails at once and busy stays None.
    if (!d.connected) {
        d.run->SendDone(Clock::now(), false, kMsgSendFail);
        return;
    }
    d.out = std::move(bytes);
    d.outAt = 0;
    d.deadline = Clock::now() + std::chrono::milliseconds(kDefaultSendTimeoutMs);
    d.busy = Dev::Busy::Send;
    Write(d);
}

// Writes until the socket would block or everything has gone. When it would block, the socket is
// watched for writability too and the send deadline is armed; Loop calls Write again on each
// writable event.
void CFleetPlanDriver::Impl::Write(Dev& d) {
    while (d.outAt < d.out.size()) {
        const long n = platform::SendSome(d.fd, d.out.data() + d.outAt, d.out.size() - d.outAt);
        if (n == platform::kWouldBlock) {
            Watch(d, platform::CPoller::kReadable | platform::CPoller::kWritable);
            Schedule(d);
            return;
        }
        if (n < 0) {
            // The device may hold part of the request: the connection ends with a reset.
            CloseSocket(d, true);
            EndStream(d, false);
            SendEnded(d, false, kMsgSendFail);
            return;
        }
        d.outAt += static_cast<std::size_t>(n);
    }
    // Once everything is written, writability is no longer watched, so the loop does not wake
    // again on an idle socket.
    Watch(d, platform::CPoller::kReadable);
    SendEnded(d, true, {});
}

void CFleetPlanDriver::Impl::SendEnded(Dev& d, bool ok, const std::string& error) {
    d.out.clear();
    // Frees the buffer, which for a large request could be sizeable, while the device is idle.
    d.out.shrink_to_fit();
    d.outAt = 0;
    d.busy = Dev::Busy::None;
    d.run->SendDone(Clock::now(), ok, error);
    MarkReady(d);
}

// At most kReadsPerTurn reads per event, so one busy device cannot hold the loop. A read shorter
// than its window means the socket is drained for now; any rest waits for a later event. The fd
// check stops the reads once a callback has closed the socket.
void CFleetPlanDriver::Impl::Read(Dev& d) {
    for (int turn = 0; turn < kReadsPerTurn && d.fd >= 0; ++turn) {
        const std::span<char> window = d.stream.ReadWindow(scratch);
        const long n = platform::ReceiveSome(d.fd, window.data(), window.size(), false);
        if (n == platform::kWouldBlock) return;
        // Zero is an orderly close; a negative value other than kWouldBlock is an error. Both end
        // the connection the same way.
        if (n <= 0) {
            ClosedByDevice(d);
            return;
        }
        try {
            d.stream.Received(static_cast<std::size_t>(n));
        } catch (const std::bad_alloc&) {
            // One device's message, not the whole run: its bytes are in the log.
            d.stream.Begin();
            d.OnNote("Dropped the message being received: there was no memory for it.");
        }
        Schedule(d);  // notes held from a flood are said when due
        if (static_cast<std::size_t>(n) < window.size()) return;
    }
}

void CFleetPlanDriver::Impl::ClosedByDevice(Dev& d) {
    // A send under way is reset and reported failed before the stream is ended.
    const bool sending = d.busy == Dev::Busy::Send;
    CloseSocket(d, sending);
    if (sending) SendEnded(d, false, kMsgSendFail);
    EndStream(d, true);
}

void CFleetPlanDriver::Impl::CloseSocket(Dev& d, bool reset) {
    if (d.fd < 0) return;
    // Removed from the poller before closing, so a reused fd number is not left watched under the
    // old key.
    poller.Remove(d.fd);
    if (reset) platform::ResetOnClose(d.fd);
    platform::CloseFd(d.fd);
    d.fd = -1;
    d.connected = false;
}

void CFleetPlanDriver::Impl::EndStream(Dev& d, bool closedByDevice) {
    if (!d.streamOpen) return;
    d.streamOpen = false;
    d.stream.End(closedByDevice);
}

// Runs when this device's timer entry comes due, handling each cause that has reached its time.
// Schedule then arms the next entry.
void CFleetPlanDriver::Impl::Timers(Dev& d, Clock::time_point now) {
    if (d.streamOpen)
        if (const auto due = d.stream.NotesDueAt(); due && now >= *due) d.stream.TickNotes();
    if (d.busy == Dev::Busy::Connect && now >= d.deadline) {
        // Raising the counter makes a lookup still under way stale, so its answer is dropped.
        ++d.lookup;  // a lookup still under way is of no use any more
        CloseSocket(d, false);
        ConnectEnded(d, false, kMsgLongConnectFail);
    } else if (d.busy == Dev::Busy::Send && now >= d.deadline) {
        CloseSocket(d, true);
        EndStream(d, false);
        SendEnded(d, false,
                  "the device took no more of the request within " +
                      std::to_string(kDefaultSendTimeoutMs / 1000) + " s");
    } else if (d.busy == Dev::Busy::Wait && d.waitUntil && now >= *d.waitUntil) {
        d.busy = Dev::Busy::None;
        d.waitUntil.reset();
        MarkReady(d);
    }
    Schedule(d);
}

// Arms one entry at the earliest of the stream's due notes, the connect or send deadline, and the
// wait's end. An entry is pushed only when that time changes, and earlier heap entries become
// stale through timerAt.
void CFleetPlanDriver::Impl::Schedule(Dev& d) {
    std::optional<Clock::time_point> at;
    const auto sooner = [&at](Clock::time_point t) {
        if (!at || t < *at) at = t;
    };
    if (d.streamOpen)
        if (const auto due = d.stream.NotesDueAt()) sooner(*due);
    if (d.busy == Dev::Busy::Connect || d.busy == Dev::Busy::Send) sooner(d.deadline);
    if (d.busy == Dev::Busy::Wait && d.waitUntil) sooner(*d.waitUntil);
    if (at == d.timerAt) return;
    d.timerAt = at;
    if (at) timers.push({*at, d.index});
}

// Ends each action under way with a failure or cancel result, tells each run to stop, and marks
// every device that is not Done as ready. The runs then wind down through Advance. A queued
// exchange is dropped as well, and AdmitWaiting later skips it because its busy is no longer
// Exchange.
void CFleetPlanDriver::Impl::StopAll() {
    stopped = true;
    const auto now = Clock::now();
    for (auto& owned : devs) {
        Dev& d = *owned;
        if (d.busy == Dev::Busy::Done) continue;
        d.run->Stop(now);
        switch (d.busy) {
        case Dev::Busy::Exchange: {
            DropTransfer(d);
            d.exchange.reset();
            ExchangeResult cancelled;
            cancelled.outcome = ExchangeOutcome::Cancelled;
            d.busy = Dev::Busy::None;
            d.run->ExchangeDone(now, cancelled);
            break;
        }
        case Dev::Busy::Connect:
            ++d.lookup;
            CloseSocket(d, false);
            ConnectEnded(d, false, "stopped while connecting");
            break;
        case Dev::Busy::Send:
            CloseSocket(d, true);
            EndStream(d, false);
            SendEnded(d, false, "stopped while sending");
            break;
        // Ends the wait, as any message would.
        case Dev::Busy::Wait: Told(d); break;
        default: break;
        }
        MarkReady(d);
    }
}

// Each turn resets the admission count, admits queued transfers, advances ready devices and polls
// for the nearest timer. It then dispatches events in the order stop, lookup answers, libcurl
// sockets and devices, and finally runs libcurl's timer and any due device timers.
void CFleetPlanDriver::Impl::Loop() {
    running = devs.size();
    for (auto& d : devs) MarkReady(*d);
    // Up to 256 events per wait; any more are reported by a later wait.
    std::vector<platform::CPoller::Event> events(256);
    int active = 0;
    for (;;) {
        admittedThisTurn = 0;
        AdmitWaiting();
        // Runs told something are asked for their next action before anything waits.
        while (!readyList.empty()) {
            // Swapped out so that devices marked while this batch advances go into a fresh list,
            // which the while loop runs next.
            std::vector<std::size_t> ready;
            ready.swap(readyList);
            for (const std::size_t index : ready) {
                Dev& d = *devs[index];
                d.ready = false;
                Advance(d);
            }
        }
        if (running == 0) break;

        std::optional<Clock::time_point> until = curlTimer;
        // The heap top may be a stale entry. At worst the loop wakes early and finds nothing due.
        if (!timers.empty() && (!until || timers.top().at < *until)) until = timers.top().at;
        int timeoutMs = -1;
        if (until) {
            // Rounded up so the wait never wakes just short of its limit and spins.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
            // Kept between 0 and 60 s. For example, 2.3 ms left gives a ceiling of 3.
            timeoutMs = static_cast<int>(std::clamp<long long>(left.count(), 0, 60000));
        }
        // Queued transfers make the poll return at once so the next batch is admitted.
        if (!waitingTransfers.empty()) timeoutMs = 0;
        const int n = poller.Wait(events, timeoutMs);
        if (n < 0) {
            // A failed poll stops every run, and the loop goes on so that the runs can finish.
            StopAll();
            continue;
        }
        for (int i = 0; i < n; ++i) {
            const platform::CPoller::Event& ev = events[static_cast<std::size_t>(i)];
            if (ev.key == kStopKey) {
                // Removed so that a descriptor left readable does not wake each later turn.
                poller.Remove(stopFd);
                if (!stopped) StopAll();
                continue;
            }
            if (ev.key == kLookupKey) {
                // Drained before the answers are taken, so a signal sent after the swap still
                // wakes the next poll.
                platform::DrainWakeFd(lookups->wakeFd);
                std::vector<Lookups::Answer> answers;
                {
                    const std::lock_guard<std::mutex> lock(lookups->mutex);
                    answers.swap(lookups->answers);
                }
                for (Lookups::Answer& a : answers) {
                    Dev& d = *devs[a.index];
                    if (d.resolving && d.lookup == a.generation && d.busy == Dev::Busy::Connect)
                        Resolved(d, std::move(a.found));
                }
                continue;
            }
            if (ev.key & kCurlBit) {
                int flags = 0;
                if (ev.events & platform::CPoller::kReadable) flags |= CURL_CSELECT_IN;
                if (ev.events & platform::CPoller::kWritable) flags |= CURL_CSELECT_OUT;
                if (ev.events & platform::CPoller::kHangup) flags |= CURL_CSELECT_ERR;
                curl_multi_socket_action(
                    multi.get(), static_cast<curl_socket_t>(ev.key & 0xFFFFFFFFu), flags, &active);
                CurlMessages();
                continue;
            }
            Dev& d = *devs[ev.key >> 32];
            // An event for a socket this device has since closed or replaced is dropped.
            if (d.fd < 0 || static_cast<std::uint32_t>(d.fd) != (ev.key & 0xFFFFFFFFu)) continue;
            // While the connect is in progress, the watch is for writability only, and any event
            // means the connect has ended.
            if (d.busy == Dev::Busy::Connect && !d.connected) {
                if (platform::FinishedConnect(d.fd) == platform::ConnectOutcome::Connected) {
                    Connected(d);
                } else {
                    CloseSocket(d, false);
                    TryAddress(d);
                }
                continue;
            }
            // Kept because Read may close the socket; Write runs only when the same socket is
            // still sending.
            const int fd = d.fd;
            if (ev.events & (platform::CPoller::kReadable | platform::CPoller::kHangup)) Read(d);
            if ((ev.events & platform::CPoller::kWritable) && d.fd == fd &&
                d.busy == Dev::Busy::Send)
                Write(d);
        }
        const auto now = Clock::now();
        // Reset before the call, because OnTimer may set a new time from inside
        // curl_multi_socket_action.
        if (curlTimer && *curlTimer <= now) {
            curlTimer.reset();
            curl_multi_socket_action(multi.get(), CURL_SOCKET_TIMEOUT, 0, &active);
            CurlMessages();
        }
        while (!timers.empty() && timers.top().at <= now) {
            const Timer t = timers.top();
            timers.pop();
            Dev& d = *devs[t.index];
            // Only the entry whose time matches timerAt counts; stale ones are popped and dropped.
            if (d.timerAt && *d.timerAt == t.at) {
                d.timerAt.reset();
                Timers(d, now);
            }
        }
    }
}

CFleetPlanDriver::CFleetPlanDriver(std::vector<FleetPlanDevice> devices, int stopFd)
    : m_impl(std::make_unique<Impl>(std::move(devices), stopFd)) {}

CFleetPlanDriver::~CFleetPlanDriver() = default;

// Setup failure is the only false result; otherwise Run returns once every device is Done.
bool CFleetPlanDriver::Run() {
    if (!m_impl->Setup()) return false;
    m_impl->Loop();
    return true;
}

// device must be below the number of devices the driver was given.
std::size_t CFleetPlanDriver::NotKeptCount(std::size_t device) const {
    return m_impl->devs[device]->notKept;
}

}  // namespace runner
