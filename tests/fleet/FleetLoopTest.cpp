// The rack's event loop driven directly: devices that fail, stall or close each end on their
// own bound while the others go on.
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <thread>
#include <future>
#include <fstream>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <utility>
#include <new>

#include "devicesim/LongPortServer.h"
#include "devicesim/SmartEventBuilder.h"
#include "fleet/FleetLoop.h"
#include "tests/ClosedPort.h"
#include "tests/FullQueuePeer.h"
#include "tests/StalledPeer.h"
#include "tests/TestDir.h"

namespace {

const char* const kFileAddress = "http://192.0.2.9/subs/1";

std::string SubscriptionBody(const std::string& flag, std::size_t padding = 0) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config "
               "version=\"1.0\">\r\n<subscribeInfo>\r\n") +
           "<serverAddress><![CDATA[" + kFileAddress + "]]></serverAddress>\r\n<subscribeFlag>" +
           flag + "</subscribeFlag>\r\n</subscribeInfo>\r\n</config>\r\n" +
           std::string(padding, 'x');
}

// Everything the loop reports, across devices, in the order it came.
class CRecord {
public:
    struct Entry {
        std::string device;
        std::string what;  // "reply", "pushed", "closed", "request", "diagnostic", "failure"
        std::string text;
    };

    void Add(const std::string& device, const std::string& what, const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back({device, what, text});
        m_changed.notify_all();
    }
    bool WaitFor(const std::function<bool(const std::vector<Entry>&)>& pred, int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return pred(m_entries); });
    }
    std::vector<Entry> Entries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    // The device's entries of one kind, their texts in order.
    std::vector<std::string> Texts(const std::string& device, const std::string& what) const {
        std::vector<std::string> texts;
        for (const Entry& e : Entries())
            if (e.device == device && e.what == what) texts.push_back(e.text);
        return texts;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

bool Has(const std::vector<CRecord::Entry>& entries, const std::string& device,
         const std::string& what) {
    for (const auto& e : entries)
        if (e.device == device && e.what == what) return true;
    return false;
}

class CRecordingSink : public IFleetDeviceSink {
public:
    CRecordingSink(std::string device, CRecord& record)
        : m_device(std::move(device)), m_record(record) {}

    void OnMessage(const FramedMessage& message) override {
        if (onMessage) onMessage(message);
        const bool reply = message.kind == FramedMessage::Reply;
        m_record.Add(m_device, reply ? "reply" : "pushed", message.bytes);
        // Every message as framed, replies included: the log must hold exactly these bytes.
        m_record.Add(m_device, "message", message.bytes);
    }
    void OnSmartEvent(const char*, std::size_t length) override {
        if (onSmartEvent) onSmartEvent();
        m_record.Add(m_device, "smart", std::to_string(length));
    }
    std::function<void()> onSmartEvent;  // a test's stand-in for the pictures' disk
    std::function<void(const FramedMessage&)> onMessage;
    void OnNote(const std::string& note) override { m_record.Add(m_device, "note", note); }
    void OnClosedByDevice() override { m_record.Add(m_device, "closed", ""); }
    void OnRequest(const std::string& name, const std::string&, const std::string&) override {
        m_record.Add(m_device, "request", name);
    }
    void OnDiagnostic(const std::string& message) override {
        m_record.Add(m_device, "diagnostic", message);
    }
    void OnFailure(const std::string& message, Failure) override {
        m_record.Add(m_device, "failure", message);
    }

private:
    std::string m_device;
    CRecord& m_record;
};

std::string Concat(const std::vector<std::string>& parts) {
    std::string all;
    for (const auto& p : parts) all += p;
    return all;
}

std::size_t ThreadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

class FleetLoop : public ::testing::Test {
protected:
    // A device of the loop whose reports go to record under its name.
    CFleetLoop::Device Device(const std::string& name, int port) {
        sinks.push_back(std::make_unique<CRecordingSink>(name, record));
        FleetDevice d{name, "127.0.0.1", std::to_string(port), "1", "admin", "secret"};
        std::filesystem::create_directories(dir / name);
        return {d, dir / (name + "/ApiLog.txt"), sinks.back().get()};
    }
    FleetSubscription Subscription(const std::string& name) const {
        return {dir / ("protocol_long/Subscribe/SUBSCRIBE_" + name + "_test.xml"), name};
    }

    TestDir dir;
    CRecord record;
    std::vector<std::unique_ptr<CRecordingSink>> sinks;
};

TEST_F(FleetLoop, AStoppedWriteNamesASubscriptionWhosePathGivesNoName) {
    // Far more than the socket buffers between the two ends hold.
    const std::string file =
        dir.Write("protocol_long/Subscribe/Custom.xml", SubscriptionBody("SET", 12 * 1024 * 1024));
    StalledPeer stalled;
    FleetLoopOptions options;
    options.subscriptions = {{file, ""}};
    CFleetLoop loop(options, {Device("stalled", stalled.port())});
    ASSERT_TRUE(loop.Start());
    const int peerFd = stalled.Accept(5000);
    ASSERT_GE(peerFd, 0);
    ASSERT_TRUE(StalledPeer::WaitForData(peerFd, 5000));
    loop.Stop("signal");
    loop.Join();
    EXPECT_EQ(record.Texts("stalled", "diagnostic"),
              std::vector<std::string>{"Stopped while sending Custom.xml."});
}

TEST_F(FleetLoop, ADeadAndAStalledDeviceDoNotHoldUpTheOthers) {
    // Far more than the socket buffers between the two ends hold.
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml",
              SubscriptionBody("SET", 12 * 1024 * 1024));
    devsim::CLongPortServer server;
    ASSERT_TRUE(server.Start(0));
    ClosedPort refused;
    StalledPeer stalled;  // lets the connection in and never reads

    FleetLoopOptions options;
    options.subscriptions = {Subscription("SetSubscribe")};
    options.untilEvents = 1;
    CFleetLoop loop(options, {Device("stalled", stalled.port()), Device("refused", refused.port()),
                              Device("good", server.Port())});
    ASSERT_TRUE(loop.Start());
    const int peerFd = stalled.Accept(5000);
    ASSERT_GE(peerFd, 0);
    ASSERT_TRUE(StalledPeer::WaitForData(peerFd, 5000));

    // The good device's whole request goes out and its pushes come in while the stalled
    // device's write still waits for room.
    ASSERT_TRUE(server.WaitForRequests(1, 15000));
    const std::string alarm = devsim::BuildAlarmMessage(3);
    ASSERT_TRUE(server.Push(alarm, 100, 0));
    ASSERT_TRUE(record.WaitFor([](const auto& e) { return Has(e, "good", "pushed"); }, 15000));
    EXPECT_FALSE(loop.Done());
    EXPECT_FALSE(Has(record.Entries(), "stalled", "failure"));
    EXPECT_EQ(record.Texts("refused", "failure"),
              (std::vector<std::string>{kMsgLongConnectFail, kMsgSendFail}));

    loop.Stop("signal");
    loop.Join();
    EXPECT_TRUE(loop.Done());
    const auto results = loop.Results();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].connected);
    EXPECT_FALSE(results[0].failure);
    EXPECT_EQ(results[0].reason, "signal");
    EXPECT_EQ(record.Texts("stalled", "diagnostic"),
              std::vector<std::string>{"Stopped while sending SetSubscribe."});
    EXPECT_TRUE(StalledPeer::WaitForEnd(peerFd, 10000)) << "the connection is closed";

    EXPECT_FALSE(results[1].connected);
    EXPECT_EQ(results[1].failure, IFleetDeviceSink::Failure::Connect);
    EXPECT_EQ(results[1].errors, 1);

    EXPECT_TRUE(results[2].connected);
    EXPECT_EQ(results[2].reason, "events");
    EXPECT_EQ(results[2].pushed, 1);
    EXPECT_EQ(record.Texts("good", "pushed"), std::vector<std::string>{alarm});
    const std::string log = TestDir::Read(dir / "good/ApiLog.txt");
    EXPECT_EQ(log, Concat(record.Texts("good", "message")));
    EXPECT_EQ(results[2].bytes, log.size());
}

TEST_F(FleetLoop, EachDeviceEndsAtItsOwnBoundOnOneThread) {
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml", SubscriptionBody("SET"));
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_AlarmStatus_test.xml", SubscriptionBody("ALARM"));
    StalledPeer closing;
    FullQueuePeer unanswered;
    ASSERT_NE(unanswered.port(), 0);

    FleetLoopOptions options;
    options.subscriptions = {Subscription("SetSubscribe"), Subscription("AlarmStatus")};
    options.connectTimeoutMs = 500;
    options.replyWait = std::chrono::seconds(30);
    options.runFor = std::chrono::seconds(60);  // only so that a fault fails instead of hanging
    CFleetLoop loop(options,
                    {Device("closing", closing.port()), Device("unanswered", unanswered.port())});
    const std::size_t threadsBefore = ThreadCount();
    ASSERT_TRUE(loop.Start());
    EXPECT_EQ(ThreadCount(), threadsBefore + 1) << "one loop thread for every device";

    // The closing device reads its first request and closes before replying: the next
    // subscription goes out on a new connection at once, then that one closes too.
    const int first = closing.Accept(5000);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(StalledPeer::WaitForData(first, 5000));
    EXPECT_EQ(::shutdown(first, SHUT_RDWR), 0);
    const int second = closing.Accept(15000);
    ASSERT_GE(second, 0) << "reconnected for the next subscription";
    ASSERT_TRUE(StalledPeer::WaitForData(second, 5000));
    char head[32] = {};
    ASSERT_GT(::recv(second, head, sizeof head - 1, MSG_PEEK), 0);
    EXPECT_EQ(std::string(head).rfind("POST /AlarmStatus ", 0), 0u) << head;
    EXPECT_EQ(ThreadCount(), threadsBefore + 1);
    EXPECT_EQ(::shutdown(second, SHUT_RDWR), 0);

    loop.Join();  // every device reaches its end without a stop
    const auto results = loop.Results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].failure);
    EXPECT_TRUE(results[0].closed);
    EXPECT_EQ(results[0].reason, "closed");
    EXPECT_EQ(record.Texts("closing", "request"),
              (std::vector<std::string>{"SetSubscribe", "AlarmStatus"}));
    EXPECT_EQ(record.Texts("closing", "closed").size(), 2u);
    EXPECT_TRUE(record.Texts("closing", "diagnostic").empty());

    EXPECT_FALSE(results[1].connected);
    EXPECT_EQ(results[1].failure, IFleetDeviceSink::Failure::Connect);
    EXPECT_EQ(record.Texts("unanswered", "failure"),
              (std::vector<std::string>{kMsgLongConnectFail, kMsgSendFail}));
}

TEST_F(FleetLoop, AWriteTheDeviceDoesNotTakeEndsAtTheSendDeadline) {
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml",
              SubscriptionBody("SET", 12 * 1024 * 1024));
    StalledPeer stalled;
    FleetLoopOptions options;
    options.subscriptions = {Subscription("SetSubscribe")};
    options.sendTimeoutMs = 1000;
    CFleetLoop loop(options, {Device("stalled", stalled.port())});
    ASSERT_TRUE(loop.Start());
    const int peerFd = stalled.Accept(5000);
    ASSERT_GE(peerFd, 0);
    loop.Join();  // no stop: the deadline ends it
    const auto results = loop.Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].connected);
    EXPECT_EQ(results[0].failure, IFleetDeviceSink::Failure::Send);
    EXPECT_EQ(results[0].errors, 1);
    EXPECT_EQ(record.Texts("stalled", "diagnostic"),
              std::vector<std::string>{"The device took no more of SetSubscribe within 1 s."});
    EXPECT_EQ(record.Texts("stalled", "failure"), std::vector<std::string>{kMsgSendFail});
    EXPECT_TRUE(StalledPeer::WaitForEnd(peerFd, 10000)) << "the connection is closed";
}

// A peer that takes the request and then sends bytes from a string the test keeps, without a
// copy of its own, and keeps the connection open until the test ends.
class CSender {
public:
    explicit CSender(const std::string& bytes) : m_bytes(bytes) {
        m_thread = std::thread([this] {
            const int fd = m_peer.Accept(10000);
            if (fd < 0 || !StalledPeer::WaitForData(fd, 10000)) return;
            char request[4096];
            (void)::recv(fd, request, sizeof request, 0);  // the subscription; its reply is none
            for (std::size_t at = 0; at < m_bytes.size();) {
                const ssize_t n =
                    ::send(fd, m_bytes.data() + at, m_bytes.size() - at, MSG_NOSIGNAL);
                if (n <= 0) return;
                at += static_cast<std::size_t>(n);
            }
        });
    }
    ~CSender() { m_thread.join(); }
    int port() const { return m_peer.port(); }

private:
    const std::string& m_bytes;
    StalledPeer m_peer;
    std::thread m_thread;
};

// A sanitizer's allocator keeps freed memory aside and pads every block, so a peak measured under
// it says nothing about ours; the ordinary build checks the bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif

std::size_t StatusBytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10) * 1024;
    return 0;
}

// Checks each message as it comes, without keeping it: only the loop's memory is measured.
class CCheckingSink : public IFleetDeviceSink {
public:
    // bodySize: of the smart event's body as meant, when it is not the rest of expected.
    explicit CCheckingSink(const std::string& expected, std::size_t bodySize = 0)
        : m_expected(expected),
          m_bodySize(bodySize ? bodySize : expected.size() - expected.find("\r\n\r\n") - 4) {}
    void OnMessage(const FramedMessage& message) override {
        if (message.bytes == m_expected) whole.fetch_add(1);
    }
    void OnSmartEvent(const char*, std::size_t length) override {
        if (length == m_bodySize) smart.fetch_add(1);
    }
    void OnNote(const std::string&) override {}
    void OnClosedByDevice() override {}
    void OnRequest(const std::string&, const std::string&, const std::string&) override {}
    void OnDiagnostic(const std::string&) override {}
    void OnFailure(const std::string&, Failure) override {}
    std::atomic<int> whole{0}, smart{0};

private:
    const std::string& m_expected;
    std::size_t m_bodySize;
};

// Five devices each send event once; growth: how far the peak memory grew while they did.
void RunRackOfLargeMessages(const TestDir& dir, const FleetSubscription& subscription,
                            const std::string& event, std::size_t bodySize,
                            const std::string& prefix, std::size_t& growth) {
    constexpr int kDevices = 5;
    std::vector<std::unique_ptr<CSender>> senders;
    std::vector<std::unique_ptr<CCheckingSink>> checks;
    std::vector<CFleetLoop::Device> devices;
    for (int i = 0; i < kDevices; ++i) {
        senders.push_back(std::make_unique<CSender>(event));
        checks.push_back(std::make_unique<CCheckingSink>(event, bodySize));
        const std::string name = prefix + std::to_string(i);
        std::filesystem::create_directories(dir / name);
        devices.push_back(
            {{name, "127.0.0.1", std::to_string(senders.back()->port()), "1", "admin", "secret"},
             dir / (name + "/ApiLog.txt"),
             checks.back().get()});
    }
    FleetLoopOptions options;
    options.subscriptions = {subscription};
    options.untilEvents = 1;
    options.runFor = std::chrono::seconds(120);     // only so that a fault fails instead of hanging
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const std::size_t before = StatusBytes("VmRSS:");
    CFleetLoop loop(options, std::move(devices));
    ASSERT_TRUE(loop.Start());
    loop.Join();
    // The peak is kept lazily and may read below the RSS taken before: no growth, not a wrap.
    const std::size_t peak = StatusBytes("VmHWM:");
    growth = peak > before ? peak - before : 0;
    for (int i = 0; i < kDevices; ++i) {
        EXPECT_EQ(checks[i]->whole.load(), 1) << "device " << i << " got its message whole";
        EXPECT_EQ(checks[i]->smart.load(), 1) << "device " << i << " got its smart event decoded";
    }
    for (const auto& r : loop.Results()) EXPECT_EQ(r.reason, "events");
}

TEST_F(FleetLoop, ARackOfLargeMessagesCostsOneMessageNotOnePerDevice) {
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml", SubscriptionBody("SET"));
    devsim::SmartEventSpec ev;
    ev.sourcePicture = std::string(3000, 'p');
    ev.minMessageSize = 12 * 1024 * 1024;
    const std::string event = devsim::BuildSmartEventMessage(ev);
    std::size_t growth = 0;
    RunRackOfLargeMessages(dir, Subscription("SetSubscribe"), event, 0, "big", growth);
    // Held per device, five messages cost five times their size.
    if (kMemoryMeasurable) {
        EXPECT_LT(growth, event.size() * 5 / 2) << growth << " bytes for 5 devices";
    }
}

// Chunked, a message is not known to be large until it is: it too stays in the log.
TEST_F(FleetLoop, ARackOfLargeChunkedMessagesCostsOneMessageNotOnePerDevice) {
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml", SubscriptionBody("SET"));
    devsim::SmartEventSpec ev;
    ev.sourcePicture = std::string(3000, 'p');
    ev.minMessageSize = 12 * 1024 * 1024;
    const std::string plain = devsim::BuildSmartEventMessage(ev);
    const std::size_t headerEnd = plain.find("\r\n\r\n") + 4;
    const std::size_t lengthAt = plain.find("Content-Length: ");
    const std::size_t lengthEnd = plain.find("\r\n", lengthAt) + 2;
    std::string event = plain.substr(0, lengthAt) + "Transfer-Encoding: chunked\r\n" +
                        plain.substr(lengthEnd, headerEnd - lengthEnd);
    constexpr std::size_t kChunk = 0x10000;
    for (std::size_t at = headerEnd; at < plain.size(); at += kChunk) {
        const std::size_t n = std::min(kChunk, plain.size() - at);
        char size[20];
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        event += size + plain.substr(at, n) + "\r\n";
    }
    event += "0\r\n\r\n";
    const std::size_t bodySize = plain.size() - headerEnd;
    std::size_t growth = 0;
    RunRackOfLargeMessages(dir, Subscription("SetSubscribe"), event, bodySize, "chunked", growth);
    // Held per device (as received and decoded), five messages cost ten times their size.
    if (kMemoryMeasurable) {
        EXPECT_LT(growth, event.size() * 3) << growth << " bytes for 5 devices";
    }
}

TEST_F(FleetLoop, SlowNamesHoldUpNeitherOtherDevicesNorTheStop) {
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml", SubscriptionBody("SET"));
    // Names that never resolve until the test lets them go, as a dead name server.
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
        int asked = 0;
    };
    auto gate = std::make_shared<Gate>();
    StalledPeer reachable;
    FleetLoopOptions options;
    options.subscriptions = {Subscription("SetSubscribe")};
    options.connectTimeoutMs = 400;
    options.resolver = [gate](const std::string&, const std::string&, platform::Endpoints&) {
        std::unique_lock<std::mutex> lock(gate->mutex);
        ++gate->asked;
        gate->cv.notify_all();
        gate->cv.wait(lock, [&] { return gate->open; });
        return false;
    };
    std::vector<CFleetLoop::Device> devices;
    for (int i = 0; i < 12; ++i) {
        devices.push_back(Device("slow" + std::to_string(i), 1));
        devices.back().device.address = "slow" + std::to_string(i) + ".example";
    }
    devices.push_back(Device("reachable", reachable.port()));
    const std::size_t threadsBefore = ThreadCount();
    {
        CFleetLoop loop(options, std::move(devices));
        ASSERT_TRUE(loop.Start());
        EXPECT_GE(reachable.Accept(5000), 0) << "connected while the names are looked up";
        ASSERT_TRUE(
            record.WaitFor([](const auto& e) { return Has(e, "reachable", "request"); }, 5000));
        // Each slow device fails at its own connect limit, the reachable one runs on.
        ASSERT_TRUE(record.WaitFor(
            [](const auto& e) {
                int failed = 0;
                for (const auto& x : e) failed += x.what == "failure" && x.text == kMsgSendFail;
                return failed == 12;
            },
            15000));
        EXPECT_FALSE(loop.Done());
        EXPECT_EQ(record.Texts("slow3", "diagnostic"),
                  std::vector<std::string>{
                      "The name slow3.example was not resolved within the connect limit of "
                      "0.4 s."});
        EXPECT_LE(ThreadCount(), threadsBefore + 1 + kResolverThreads);
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            EXPECT_EQ(gate->asked, static_cast<int>(kResolverThreads)) << "a bounded pool";
        }
        loop.Stop("signal");
        loop.Join();  // does not wait for the lookups
        const auto results = loop.Results();
        EXPECT_EQ(results.back().reason, "signal");
        EXPECT_EQ(results.front().failure, IFleetDeviceSink::Failure::Connect);
    }
    std::lock_guard<std::mutex> lock(gate->mutex);
    gate->open = true;
    gate->cv.notify_all();
}

TEST_F(FleetLoop, TheRunEndsOnTimeWhileANameIsLookedUp) {
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml", SubscriptionBody("SET"));
    auto open = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = open->get_future().share();
    FleetLoopOptions options;
    options.subscriptions = {Subscription("SetSubscribe")};
    options.connectTimeoutMs = 600000;
    options.runFor = std::chrono::milliseconds(200);
    options.resolver = [opened](const std::string&, const std::string&, platform::Endpoints&) {
        opened.wait();
        return false;
    };
    std::vector<CFleetLoop::Device> devices{Device("slow", 1)};
    devices[0].device.address = "slow.example";
    {
        CFleetLoop loop(options, std::move(devices));
        ASSERT_TRUE(loop.Start());
        loop.Join();
        const auto results = loop.Results();
        EXPECT_EQ(results[0].reason, "time");
        EXPECT_FALSE(results[0].failure) << "ended by the run's end, not as a failure";
    }
    open->set_value();
}

// A device that floods dropped messages and then goes quiet still hears their counts.
TEST_F(FleetLoop, FloodCountsComeWithoutWaitingForMoreBytes) {
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml", SubscriptionBody("SET"));
    std::string flood;
    for (int i = 0; i < 4; ++i) flood += "POST /x HTTP/1.1\r\nContent-Length: nope\r\n\r\n";
    CSender sender(flood);
    FleetLoopOptions options;
    options.subscriptions = {Subscription("SetSubscribe")};
    options.runFor = std::chrono::seconds(60);  // only so that a fault fails instead of hanging
    CFleetLoop loop(options, {Device("flood", sender.port())});
    ASSERT_TRUE(loop.Start());
    EXPECT_TRUE(record.WaitFor(
        [](const auto& e) {
            for (const auto& x : e)
                if (x.what == "note" &&
                    x.text.rfind("Dropped since the last note: 3 messages", 0) == 0)
                    return true;
            return false;
        },
        10000))
        << "the counts of the held notes";
    loop.Stop("signal");
    loop.Join();
}

// Pictures wait for a disk that does not take them: other devices' messages do not.
TEST_F(FleetLoop, AStalledPictureWriteHoldsUpNoOtherDevice) {
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml", SubscriptionBody("SET"));
    devsim::SmartEventSpec ev;
    ev.sourcePicture = std::string(30000, 'p');
    const std::string event = devsim::BuildSmartEventMessage(ev);
    const std::string alarm = devsim::BuildAlarmMessage(2);
    CSender pictures(event);
    devsim::CLongPortServer other;
    ASSERT_TRUE(other.Start(0));
    FleetLoopOptions options;
    options.subscriptions = {Subscription("SetSubscribe")};
    options.runFor = std::chrono::seconds(60);  // only so that a fault fails instead of hanging
    CFleetLoop loop(options, {Device("pictures", pictures.port()), Device("other", other.Port())});
    // Lets the worker go whatever happens (before the loop's end waits for it).
    struct Disk {
        std::promise<void> back;
        void Back() {
            if (!given) back.set_value();
            given = true;
        }
        ~Disk() { Back(); }
        bool given = false;
    } disk;
    std::shared_future<void> back = disk.back.get_future().share();
    sinks[0]->onSmartEvent = [back] { back.wait(); };
    ASSERT_TRUE(loop.Start());
    ASSERT_TRUE(record.WaitFor([](const auto& e) { return Has(e, "pictures", "pushed"); }, 10000));
    ASSERT_TRUE(other.WaitForRequests(1, 10000));
    ASSERT_TRUE(other.Push(alarm, 0, 0));
    EXPECT_TRUE(record.WaitFor([](const auto& e) { return Has(e, "other", "pushed"); }, 10000));
    disk.Back();
    EXPECT_TRUE(record.WaitFor([](const auto& e) { return Has(e, "pictures", "smart"); }, 10000));
    loop.Stop("signal");
    loop.Join();
}

// An allocation that fails for one device's message ends neither the run nor that device.
TEST_F(FleetLoop, NoMemoryForAMessageCostsThatMessageOnly) {
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml", SubscriptionBody("SET"));
    devsim::CLongPortServer server;
    ASSERT_TRUE(server.Start(0));
    FleetLoopOptions options;
    options.subscriptions = {Subscription("SetSubscribe")};
    options.untilEvents = 2;
    options.runFor = std::chrono::seconds(60);  // only so that a fault fails instead of hanging
    CFleetLoop loop(options, {Device("dev", server.Port())});
    bool failed = false;
    sinks[0]->onMessage = [&failed](const FramedMessage& m) {
        if (m.kind == FramedMessage::Pushed && !std::exchange(failed, true)) throw std::bad_alloc();
    };
    ASSERT_TRUE(loop.Start());
    ASSERT_TRUE(server.WaitForRequests(1, 10000));
    ASSERT_TRUE(server.Push(devsim::BuildAlarmMessage(1), 0, 0));
    ASSERT_TRUE(record.WaitFor([](const auto& e) { return Has(e, "dev", "note"); }, 10000));
    ASSERT_TRUE(server.Push(devsim::BuildAlarmMessage(2), 0, 0));
    loop.Join();
    EXPECT_EQ(loop.Results()[0].reason, "events");
    EXPECT_EQ(record.Texts("dev", "note"),
              std::vector<std::string>{
                  "Dropped the message being received: there was no memory for it."});
    EXPECT_EQ(record.Texts("dev", "pushed"),
              std::vector<std::string>{devsim::BuildAlarmMessage(2)});
}

}  // namespace
