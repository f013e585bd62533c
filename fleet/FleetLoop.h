#pragma once
// Every long connection of a rack on one thread: an epoll loop over non-blocking sockets, with
// timers for connects, reply waits, send deadlines and the run's end. Each device behaves as
// "long" does for one (subscriptions in order, the server address learnt per device, a bounded
// connect and write), and no device can hold up another: nothing in the loop waits on a socket,
// a name lookup (a few resolver threads do) or a smart event's pictures (one worker does).
//
// Memory: a body that would make a message larger than kHeldMessageBytes is left in the
// device's log, whatever frames it; the worker reads such a message back, one at a time, to
// hand it on whole (a chunked body decoded as well). A
// device whose message waits for the worker is not read from until it is handed on.
#include <atomic>
#include <functional>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "fleet/FleetDevice.h"
#include "longconn/LongConnection.h"
#include "platform/Poller.h"
#include "platform/Socket.h"

// What a device's connection reports beyond what it receives; called on the loop thread.
class IFleetDeviceSink : public ILongConnectionSink {
public:
    // Before the request's first byte goes out.
    virtual void OnRequest(const std::string& name, const std::string& file,
                           const std::string& request) = 0;
    virtual void OnDiagnostic(const std::string& message) = 0;
    enum class Failure { Connect, Send, Request };
    virtual void OnFailure(const std::string& message, Failure failure) = 0;
    // A smart event's body that is the receiver's own copy: the sink may change its bytes (and
    // so save its pictures without a copy of a large body).
    virtual void OnSmartEventInPlace(char* body, std::size_t length) { OnSmartEvent(body, length); }
};

struct FleetSubscription {
    std::string file;
    std::string name;  // the interface name the request carries
};

// platform::Resolve's shape (names, not only literals), so that a test can put a slow resolver
// in its place.
using FleetResolver = std::function<bool(const std::string& name, const std::string& port,
                                         platform::Endpoints& found)>;

// A message up to this size is held whole; a larger one framed by its length waits in the log.
constexpr std::size_t kHeldMessageBytes = std::size_t{64} * 1024;
// Names looked up at the same time, at most; each lookup is bounded by the connect limit.
constexpr std::size_t kResolverThreads = 4;

struct FleetLoopOptions {
    std::vector<FleetSubscription> subscriptions;
    std::optional<std::chrono::milliseconds> runFor;  // from Start
    std::optional<long> untilEvents;                  // pushed messages per device
    std::chrono::milliseconds replyWait{10000};
    std::string replyWaitText = "10";  // as the diagnostic names it
    int connectTimeoutMs = 3000;
    int sendTimeoutMs = kDefaultSendTimeoutMs;
    FleetResolver resolver;  // empty: platform::Resolve
};

// How one device's run went.
struct FleetDeviceResult {
    bool connected = false;  // at least one connect got through
    long replies = 0;
    long pushed = 0;
    std::uint64_t bytes = 0;
    long errors = 0;  // failed connects and sends
    std::optional<IFleetDeviceSink::Failure> failure;
    bool closed = false;  // ended by the device's close
    std::string reason;   // "events", "closed", "time", "done", or the stop's reason
};

class CFleetLoop {
public:
    struct Device {
        FleetDevice device;
        std::string logPath;  // its ApiLog.txt
        IFleetDeviceSink* sink = nullptr;
    };

    // Names are resolved once per device while the loop runs, each within the connect limit.
    CFleetLoop(FleetLoopOptions options, std::vector<Device> devices);
    ~CFleetLoop();  // Stop("done") and Join
    CFleetLoop(const CFleetLoop&) = delete;
    CFleetLoop& operator=(const CFleetLoop&) = delete;

    // Starts the loop's thread; every device connects at once.
    bool Start();
    // Ends every device still running with this reason; any thread, the loop's included.
    void Stop(const std::string& reason);
    // Readable once every device is done.
    int DoneFd() const { return m_doneFd; }
    bool Done() const { return m_done.load(); }
    void Join();

    // After Join: each device's run, in the order given. Every log is closed by then.
    std::vector<FleetDeviceResult> Results() const;

private:
    struct Conn;
    struct Resolvers;
    class CWorker;

    void Run();
    void BeginConnect(Conn& c);
    void FirstAddress(Conn& c);  // tries the addresses looked up, first to last
    void Resolved(Conn& c, platform::Endpoints found);
    // The device's next steps wait for the worker: its socket is not read meanwhile.
    void Pause(Conn& c);
    void Resume(Conn& c);
    void WorkDone();
    void Deliver(Conn& c, std::function<void(IFleetDeviceSink&)> tell);
    void HandOn(Conn& c, const FramedMessage& message);
    void TryAddress(Conn& c);
    void Connected(Conn& c);
    void ConnectFailed(Conn& c);
    void SendNext(Conn& c);
    void Write(Conn& c);
    void Read(Conn& c);
    void Timers(Conn& c, std::chrono::steady_clock::time_point now);
    void ClosedByDevice(Conn& c);
    void SendFailed(Conn& c);
    void EndStream(Conn& c, bool closedByDevice);
    void Finish(Conn& c, const std::string& reason, bool closedByDevice = false);
    std::string Label(std::size_t subscription) const;  // as messages name it
    void CloseSocket(Conn& c, bool reset);
    void Watch(Conn& c, std::uint32_t events);
    void Schedule(Conn& c);
    bool AfterReceive(Conn& c);  // false once the device is no longer connected

    FleetLoopOptions m_options;
    std::vector<std::unique_ptr<Conn>> m_conns;
    struct Timer {
        std::chrono::steady_clock::time_point at;
        std::size_t index;
        bool operator>(const Timer& other) const { return at > other.at; }
    };
    // Soonest first; an entry whose device has moved its timer since is skipped.
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> m_timers;
    platform::CPoller m_poller;
    int m_wakeFd = -1;
    int m_doneFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    std::mutex m_stopMutex;
    std::optional<std::string> m_stopReason;
    std::vector<char> m_scratch;
    std::shared_ptr<Resolvers> m_resolvers;
    std::unique_ptr<CWorker> m_worker;
    std::size_t m_running = 0;
    std::chrono::steady_clock::time_point m_started;
};
