// The rack's event loop driven directly: devices that fail, stall or close each end on their
// own bound while the others go on.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include "devicesim/LongPortServer.h"
#include "devicesim/SmartEventBuilder.h"
#include "fleet/FleetLoop.h"
#include "tests/ClosedPort.h"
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
        const bool reply = message.kind == FramedMessage::Reply;
        m_record.Add(m_device, reply ? "reply" : "pushed", message.bytes);
        // Every message as framed, replies included: the log must hold exactly these bytes.
        m_record.Add(m_device, "message", message.bytes);
    }
    void OnSmartEvent(const char*, std::size_t) override {}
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

// A loopback listener whose queue of connections waiting to be accepted is full: a further
// connect is never answered.
class FullListener {
public:
    FullListener() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        // Filled by connections nobody accepts; the one that finds it full gets no answer.
        for (int i = 0; i < 2; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            (void)::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            m_fillers.push_back(c);
        }
        m_port = ntohs(addr.sin_port);
    }
    ~FullListener() {
        for (int fd : m_fillers) ::close(fd);
        if (m_fd >= 0) ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
    std::vector<int> m_fillers;
};

TEST_F(FleetLoop, EachDeviceEndsAtItsOwnBoundOnOneThread) {
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml", SubscriptionBody("SET"));
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_AlarmStatus_test.xml", SubscriptionBody("ALARM"));
    StalledPeer closing;
    FullListener unanswered;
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

}  // namespace
