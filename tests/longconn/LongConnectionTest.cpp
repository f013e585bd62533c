/*
 * Exercises a long-lived device connection against an in-process simulated long-port server and
 * against a peer that accepts but never reads. RecordingSink stores every callback under one mutex
 * and wakes waiters through a condition variable. Each test pushes bytes from the simulator, or
 * sends through the connection, and then blocks in WaitFor until the receiver thread has reported
 * the result, for at most five seconds. The fixture starts the server on an ephemeral port in
 * SetUp, and Connect must run before any Push or Send. The cases cover framing of replies and
 * pushed POSTs, the hand-over of large pushed bodies, learning the server address, rate-limited
 * notes, log rotation and offsets, and stopping a hung connect or send.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devicesim/LongPortServer.h"
#include "longconn/LongConnection.h"
#include "longconn/Subscription.h"
#include "tests/StalledPeer.h"
#include "tests/TestDir.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Upper bound for every wait on the sink, on futures and on the thread count, so a missed
// expectation fails after five seconds instead of hanging the run.
constexpr auto kDeadline = 5s;
// Shorthand so each Send result can be compared in one short expression.
constexpr auto Sent = CLongConnection::SendResult::Sent;

// Records each callback for later inspection. Every field is guarded by mutex, so test code reads
// the fields only through Locked or inside a WaitFor predicate, never directly while the receiver
// may still be writing.
class RecordingSink : public ILongConnectionSink {
public:
    void OnMessage(const FramedMessage& message) override {
        Record([&] { messages.push_back(message); });
    }
    // terminated stays true only while each delivered event buffer holds a NUL at body[length],
    // one byte past the reported length. A single unterminated event turns it false for the rest
    // of the test.
    void OnSmartEvent(const char* body, std::size_t length) override {
        Record([&] {
            smartEvents.emplace_back(body, length);
            terminated = terminated && body[length] == '\0';
        });
    }
    void OnNote(const std::string& note) override {
        Record([&] { notes.push_back(note); });
    }
    // messagesAtClose snapshots how many messages had arrived when the close was reported, so a
    // test can check that the last message came before the close.
    void OnClosedByDevice() override {
        Record([&] {
            ++closedByDevice;
            messagesAtClose = messages.size();
        });
    }

    // The predicate is evaluated under the lock on entry and after each notification from Record.
    // The call returns false if kDeadline passes with the predicate still false.
    template <class Pred>
    bool WaitFor(Pred pred) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kDeadline, pred);
    }
    // Messages are never cleared, so n is a running total over the whole test, not a count since
    // the last wait.
    bool WaitForMessages(std::size_t n) {
        return WaitFor([&] { return messages.size() >= n; });
    }
    // Runs f under the mutex and returns its result, for example a copy of a message's bytes that
    // can be compared after the lock is released.
    template <class F>
    auto Locked(F f) {
        std::lock_guard<std::mutex> lock(mutex);
        return f();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<FramedMessage> messages;
    std::vector<std::string> smartEvents;
    std::vector<std::string> notes;
    bool terminated = true;
    int closedByDevice = 0;
    std::size_t messagesAtClose = 0;
    // Stays true only if every callback ran on a thread other than the one that built the sink,
    // which in the fixture is the test's own thread.
    bool onReceiverThread = true;
    std::thread::id testThread = std::this_thread::get_id();

private:
    // Mutates the state under the lock, then notifies after releasing it, so woken waiters do not
    // block straight away on a mutex that is still held.
    template <class F>
    void Record(F f) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            onReceiverThread = onReceiverThread && std::this_thread::get_id() != testThread;
            f();
        }
        changed.notify_all();
    }
};

// Builds a pushed POST whose Content-Length matches its body. For example, the body "a\nb" gives
// "Content-Length: 3".
std::string Pushed(const std::string& body) {
    return "POST /SendAlarmStatus HTTP/1.1\r\nContent-Type: application/xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A pushed POST of exactly total bytes whose body begins with "<?xml".
std::string PushedOfSize(std::size_t total) {
    // The header size is taken with an empty body, whose length field "0" has one digit. The +4
    // accounts for the four extra digits of a five-digit length. Then Pushed(body) totals header +
    // body.size() = total, which is exact only when the body length has five digits, as at 20480.
    std::string m = Pushed("");
    const std::size_t header = m.size() + 4;  // the length field grows from "0" to 5 digits
    // The 21-character XML prefix is kept, and letters cycling from A to Z fill the rest. The NUL
    // written at index 30 therefore lands inside the filler.
    std::string body = "<?xml version=\"1.0\"?>";
    while (body.size() < total - header) body += static_cast<char>('A' + body.size() % 26);
    body[30] = '\0';  // the hand-over counts bytes, not characters up to a NUL
    return Pushed(body);
}

// A complete reply framed by Content-Length 5, 43 bytes long. Tests use it as a marker that
// framing has caught up or recovered after other input.
const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

// Reads the "Threads:" line of /proc/self/status. stoul skips the whitespace after the label. The
// function returns 0 if no such line is found.
std::size_t ThreadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
    return 0;
}

// Members are built in declaration order: dir before the two paths, and server and sink before
// conn, which keeps a pointer to sink. Destruction runs in reverse, so conn is gone before sink.
class LongConnectionTest : public ::testing::Test {
protected:
    // Port 0 asks the system for a free port, and Port() later reports the one that was bound.
    void SetUp() override { ASSERT_TRUE(server.Start(0)); }

    void Connect() {
        ASSERT_EQ(conn.Connect("127.0.0.1", "admin", "secret", std::to_string(server.Port())),
                  CLongConnection::ConnectResult::Ok);
        ASSERT_FALSE(conn.IsDisconnected());
        // Waits until the simulator has accepted the connection, so a later Push has a client to
        // write to.
        ASSERT_TRUE(server.WaitForClient(5000));
    }

    TestDir dir;
    std::string logPath = dir / "ApiLog.txt";
    // Path of the single older log generation that rotation keeps.
    std::string keptPath = dir / "ApiLog.1.txt";
    devsim::CLongPortServer server;
    RecordingSink sink;
    CLongConnection conn{logPath, &sink};
};

// The simulator answers the subscribe request with the address set here. The connection must learn
// that address from the reply and deliver the reply on its receiver thread.
TEST_F(LongConnectionTest, SubscriptionReplyTeachesTheServerAddress) {
    server.SetServerAddress("http://127.0.0.1:8899/notify/7");
    Connect();
    const std::string request =
        "POST /SetSubscribe HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 6\r\n\r\n<a/>\r\n";
    ASSERT_EQ(conn.Send(request), Sent);
    ASSERT_TRUE(sink.WaitForMessages(1));
    // The simulator received the request byte for byte as it was sent.
    EXPECT_EQ(server.Requests().at(0), request);
    sink.Locked([&] {
        EXPECT_EQ(sink.messages[0].kind, FramedMessage::Reply);
        EXPECT_EQ(sink.messages[0].bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
        EXPECT_TRUE(sink.onReceiverThread);
    });
    EXPECT_EQ(conn.ServerAddress(), "http://127.0.0.1:8899/notify/7");

    // A reply without an address leaves the learnt one alone.
    ASSERT_EQ(conn.Send("POST /GetAlarmStatus HTTP/1.1\r\nContent-Length: 0\r\n\r\n"), Sent);
    ASSERT_TRUE(sink.WaitForMessages(2));
    EXPECT_EQ(conn.ServerAddress(), "http://127.0.0.1:8899/notify/7");
}

// The 6000-byte POST is pushed in pieces. It must still reach the sink as a single Pushed message
// equal to m, followed by kReply, and it must produce no note.
TEST_F(LongConnectionTest, PushedPostInManyWritesArrivesOnceWhole) {
    Connect();
    const std::string m = Pushed("<?xml version=\"1.0\"?>" + std::string(6000, 'x'));
    ASSERT_TRUE(server.Push(m, 700, 3));
    ASSERT_TRUE(server.Push(kReply));
    ASSERT_TRUE(sink.WaitForMessages(2));
    sink.Locked([&] {
        ASSERT_EQ(sink.messages.size(), 2u);
        EXPECT_EQ(sink.messages[0].kind, FramedMessage::Pushed);
        // EXPECT_TRUE on == keeps a failure from printing both 6 KB strings.
        EXPECT_TRUE(sink.messages[0].bytes == m);
        EXPECT_EQ(sink.messages[1].bytes, kReply);
        EXPECT_TRUE(sink.notes.empty());
    });
}

// "stray bytes\r\n" is 13 bytes that begin no message. They are dropped with one note that names
// 13, and both the reply and the POST after them in the same write are still framed.
TEST_F(LongConnectionTest, TwoMessagesInOneWriteAreBothHandled) {
    Connect();
    const std::string post = Pushed("<?xml?><x/>");
    ASSERT_TRUE(server.Push("stray bytes\r\n" + kReply + post));
    ASSERT_TRUE(sink.WaitForMessages(2));
    sink.Locked([&] {
        EXPECT_EQ(sink.messages[0].bytes, kReply);
        EXPECT_EQ(sink.messages[1].bytes, post);
        ASSERT_EQ(sink.notes.size(), 1u);
        EXPECT_NE(sink.notes[0].find("13"), std::string::npos) << sink.notes[0];
    });
}

// Exactly kSmartEventThreshold bytes is not handed over, one byte more is, and a reply carrying
// that same body is not handed over at all. The single event must equal the body including
// everything past its embedded NUL, and it must be NUL-terminated.
TEST_F(LongConnectionTest, OnlyPushedMessagesOver20480BytesAreHandedOver) {
    Connect();
    const std::string atLimit = PushedOfSize(kSmartEventThreshold);
    const std::string overLimit = PushedOfSize(kSmartEventThreshold + 1);
    ASSERT_EQ(atLimit.size(), 20480u);
    ASSERT_EQ(overLimit.size(), 20481u);
    ASSERT_TRUE(server.Push(atLimit, 4096, 1));
    ASSERT_TRUE(server.Push(overLimit, 5000, 1));
    // A reply of the same size is never an event.
    const std::string body = overLimit.substr(overLimit.find("<?xml"));
    ASSERT_TRUE(server.Push("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body));
    ASSERT_TRUE(sink.WaitForMessages(3));
    sink.Locked([&] {
        ASSERT_EQ(sink.smartEvents.size(), 1u);
        EXPECT_TRUE(sink.smartEvents[0] == body);
        EXPECT_TRUE(sink.terminated);
    });
}

// Frames data as one chunk: a hexadecimal size line, the data, then CRLF. For example, 4096 bytes
// gives "1000\r\n" followed by the data.
std::string Chunk(const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

const std::string kChunkedReply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// The chunk boundary splits the address, so it can be learnt only from the decoded body. The
// message itself is still delivered with its raw chunked bytes.
TEST_F(LongConnectionTest, ChunkedReplyTeachesTheAddressFromItsDecodedBody) {
    Connect();
    // The chunk boundary falls inside the address.
    const std::string reply = kChunkedReply + Chunk("<serverAddress><![CDATA[http://127.0.0.1:88") +
                              Chunk("99/notify]]></serverAddress>") + "0\r\n\r\n";
    ASSERT_TRUE(server.Push(reply, 10, 0));
    ASSERT_TRUE(sink.WaitForMessages(1));
    EXPECT_EQ(sink.Locked([&] { return sink.messages[0].bytes; }), reply) << "shown as received";
    EXPECT_EQ(conn.ServerAddress(), "http://127.0.0.1:8899/notify");
}

// With neither Content-Length nor chunked encoding, the reply's body runs until the device closes.
// The message must be delivered whole, before OnClosedByDevice, with no note, and its address must
// be learnt.
TEST_F(LongConnectionTest, ReplyWithoutALengthEndsWhenTheDeviceCloses) {
    Connect();
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n\r\n"
        "<serverAddress><![CDATA[http://10.0.0.9/cb]]></serverAddress>\r\n";
    ASSERT_TRUE(server.Push(reply));
    server.CloseClient();
    ASSERT_TRUE(sink.WaitFor([&] { return sink.closedByDevice > 0; }));
    sink.Locked([&] {
        ASSERT_EQ(sink.messages.size(), 1u);
        EXPECT_EQ(sink.messages[0].bytes, reply);
        EXPECT_EQ(sink.messagesAtClose, 1u) << "the message comes before the close is reported";
        EXPECT_TRUE(sink.notes.empty());
    });
    EXPECT_EQ(conn.ServerAddress(), "http://10.0.0.9/cb");
}

// The 30021-byte body goes out as seven 4096-byte chunks plus one of 1349 bytes. The event gets
// the decoded body, NUL-terminated, while the single message keeps the raw chunked POST.
TEST_F(LongConnectionTest, ChunkedPushedPostHandsOverItsDecodedBody) {
    Connect();
    const std::string body = "<?xml version=\"1.0\"?>" + std::string(30000, 'A');
    std::string post = "POST /SendSmartEvent HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += 4096) post += Chunk(body.substr(at, 4096));
    post += "0\r\n\r\n";
    ASSERT_TRUE(server.Push(post, 5000, 1));
    ASSERT_TRUE(sink.WaitFor([&] { return !sink.smartEvents.empty(); }));
    sink.Locked([&] {
        EXPECT_TRUE(sink.smartEvents[0] == body);
        EXPECT_TRUE(sink.terminated);
        ASSERT_EQ(sink.messages.size(), 1u);
        EXPECT_TRUE(sink.messages[0].bytes == post);
    });
}

// The cases are the bound itself, one byte over it, and 32 MiB. Only the first case is learnt.
// Each over-long address must leave the previous address in place and produce one note that names
// its size in bytes.
TEST_F(LongConnectionTest, ServerAddressOverItsBoundIsNotLearnt) {
    Connect();
    const struct {
        std::size_t size;
        bool learnt;
    } cases[] = {
        {kMaxServerAddressBytes, true}, {kMaxServerAddressBytes + 1, false}, {32u << 20, false}};
    std::size_t replies = 0;
    for (const auto& c : cases) {
        // Resetting the address before each case makes an address that was not learnt detectable.
        conn.SetServerAddress("http://known/");
        const std::string address(c.size, 'a');
        const std::string body = "<serverAddress><![CDATA[" + address + "]]></serverAddress>";
        ASSERT_TRUE(server.Push("HTTP/1.1 200 OK\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body));
        // replies counts every reply so far, because the sink's message list grows across cases.
        ASSERT_TRUE(sink.WaitForMessages(++replies));
        EXPECT_EQ(conn.ServerAddress() == address, c.learnt) << c.size;
        if (!c.learnt) {
            EXPECT_EQ(conn.ServerAddress(), "http://known/") << c.size;
        }
        sink.Locked([&] {
            EXPECT_EQ(sink.notes.size(), c.learnt ? 0u : 1u) << c.size;
            if (!sink.notes.empty()) {
                EXPECT_NE(sink.notes[0].find(std::to_string(c.size) + " bytes"), std::string::npos)
                    << sink.notes[0];
            }
            // Notes are cleared so the next case counts its notes from zero.
            sink.notes.clear();
        });
    }
}

// The counts held back from a flood come without waiting for the device's next bytes.
TEST_F(LongConnectionTest, FloodCountsComeFromADeviceGoneQuiet) {
    Connect();
    std::string flood;
    // Each copy has a non-numeric Content-Length, so none of them can be framed. The first copy
    // gives its own note, and the counts for the other three must follow as a second note without
    // any further bytes from the device.
    for (int i = 0; i < 4; ++i) flood += "POST /x HTTP/1.1\r\nContent-Length: nope\r\n\r\n";
    ASSERT_TRUE(server.Push(flood));
    EXPECT_TRUE(sink.WaitFor([&] {
        return sink.notes.size() == 2 &&
               sink.notes[1].rfind("Dropped since the last note: 3 messages", 0) == 0;
    }));
    conn.Disconnect();
}

// One MiB of "POST /\r\n" is 131072 header lines. Framing must still reach the trailing reply,
// with at most two messages in total and at most one note per elapsed second plus the held counts.
TEST_F(LongConnectionTest, HostileHeaderLinesGiveFewNotesAndFramingRecovers) {
    Connect();
    std::string hostile;
    while (hostile.size() < (1u << 20)) hostile += "POST /\r\n";
    const auto start = std::chrono::steady_clock::now();
    // The empty line ends the last header: a pushed POST, unless the header was at its cap.
    ASSERT_TRUE(server.Push(hostile + "\r\n" + kReply));
    ASSERT_TRUE(sink.WaitFor(
        [&] { return !sink.messages.empty() && sink.messages.back().bytes == kReply; }));
    conn.Disconnect();  // what was held goes out
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sink.Locked([&] {
        EXPECT_LE(sink.messages.size(), 2u);
        // One note a second at most, and the held counts at the end.
        EXPECT_GE(sink.notes.size(), 2u);
        // For example, if the whole run takes 0.4 s, at most 2.4 notes are allowed, so the sink
        // may hold at most two.
        EXPECT_LE(static_cast<double>(sink.notes.size()), 2 + seconds) << sink.notes.size();
        EXPECT_EQ(sink.notes.back().rfind("Dropped since the last note: ", 0), 0u)
            << sink.notes.back();
    });
}

// Connecting alone leaves both files as they were. Rotation happens only once bytes arrive: after
// that the log holds exactly the received bytes, and the old log has become the kept generation.
TEST_F(LongConnectionTest, LogHoldsEveryReceivedByteOverReconnects) {
    std::ofstream(logPath, std::ios::binary) << "left from an earlier run";
    std::ofstream(keptPath, std::ios::binary) << "from the run before that";
    Connect();
    EXPECT_EQ(TestDir::Read(logPath), "left from an earlier run") << "truncated before any byte";
    EXPECT_EQ(TestDir::Read(keptPath), "from the run before that");

    // A read starting with NUL, bare line feeds and garbage all belong in the log, unchanged.
    const std::string first = "\0\0 nul first\n"s + kReply + "junk\n\n" + Pushed("a\nb");
    ASSERT_TRUE(server.Push(first.substr(0, 13)));
    ASSERT_TRUE(server.Push(first.substr(13), 9, 1));
    ASSERT_TRUE(sink.WaitForMessages(2));
    EXPECT_TRUE(TestDir::Read(logPath) == first) << "flushed while still connected";
    EXPECT_EQ(TestDir::Read(keptPath), "left from an earlier run") << "one older generation kept";
    conn.Disconnect();

    Connect();
    ASSERT_TRUE(server.WaitForConnections(2, 5000));
    const std::string second = kReply + "\r\n";
    ASSERT_TRUE(server.Push(second));
    ASSERT_TRUE(sink.WaitForMessages(3));
    conn.Disconnect();
    // Disconnect and Connect do not rotate the log again within a run. After CloseLog, the next
    // connection appends to the file rather than rotating it.
    conn.CloseLog();
    EXPECT_TRUE(TestDir::Read(logPath) == first + second);
    EXPECT_EQ(TestDir::Read(keptPath), "left from an earlier run")
        << "kept once per run, not per connection";

    // After CloseLog a new connection appends, and is placed after what the log holds.
    Connect();
    ASSERT_TRUE(server.WaitForConnections(3, 5000));
    // Both replies arrive in one push, split into pieces, and must still become two messages.
    ASSERT_TRUE(server.Push(kReply + kReply, 7));
    ASSERT_TRUE(sink.WaitForMessages(5));
    conn.Disconnect();
    const std::string log = TestDir::Read(logPath);
    EXPECT_TRUE(log == first + second + kReply + kReply);
    // Every message, split or coalesced, says where its bytes lie in the log.
    const std::vector<std::uint64_t> offsets = {13, 13 + kReply.size() + 6, first.size(),
                                                (first + second).size(),
                                                (first + second + kReply).size()};
    sink.Locked([&] {
        ASSERT_EQ(sink.messages.size(), offsets.size());
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            const FramedMessage& m = sink.messages[i];
            EXPECT_EQ(m.logOffset, offsets[i]) << "message " << i;
            EXPECT_TRUE(log.compare(m.logOffset, m.bytes.size(), m.bytes) == 0) << "message " << i;
        }
    });
}

// Each case is a new CLongConnection, a new run, in its own scope. Its destruction ends the run
// before the files are read. A log that is empty or missing is not rotated, so the older
// generation survives.
TEST_F(LongConnectionTest, ANewRunKeepsThePreviousLog) {
    const struct {
        const char* name;
        std::optional<std::string> log;   // ApiLog.txt before the run
        std::optional<std::string> kept;  // ApiLog.1.txt before the run
        std::string keptAfter;
    } cases[] = {
        {"first rotation", "run 1", std::nullopt, "run 1"},
        {"older generation replaced", "run 2", "run 1", "run 2"},
        // An empty log has nothing to keep; the generation before it is worth more.
        {"empty log", "", "run 1", "run 1"},
        {"no log yet", std::nullopt, "run 1", "run 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(logPath);
        std::filesystem::remove(keptPath);
        if (c.log) std::ofstream(logPath, std::ios::binary) << *c.log;
        if (c.kept) std::ofstream(keptPath, std::ios::binary) << *c.kept;
        {
            RecordingSink runSink;
            CLongConnection run(logPath, &runSink);
            // The fixture's server outlives the cases, so the wait is for one connection beyond
            // those already counted.
            const std::size_t before = server.ConnectionCount();
            ASSERT_EQ(run.Connect("127.0.0.1", "admin", "secret", std::to_string(server.Port())),
                      CLongConnection::ConnectResult::Ok);
            ASSERT_TRUE(server.WaitForConnections(before + 1, 5000));
            ASSERT_TRUE(server.WaitForClient(5000));
            ASSERT_TRUE(server.Push(kReply));
            ASSERT_TRUE(runSink.WaitForMessages(1));
        }
        EXPECT_EQ(TestDir::Read(logPath), kReply);
        EXPECT_EQ(TestDir::Read(keptPath), c.keptAfter);
    }
}

// Disconnect must wake the receiver, which is blocked with nothing to read, within two seconds. It
// must not be reported as a close by the device, and a second call must have no further effect.
TEST_F(LongConnectionTest, DisconnectWakesABlockedReceiverPromptly) {
    Connect();
    const auto start = std::chrono::steady_clock::now();
    conn.Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(conn.IsDisconnected());
    EXPECT_EQ(sink.Locked([&] { return sink.closedByDevice; }), 0);
    conn.Disconnect();  // twice is harmless
}

TEST_F(LongConnectionTest, DeviceClosingEndsTheReceiverOnceAndAllowsReconnect) {
    // The baseline is taken with the simulator already listening, so only the connection's
    // receiver and the simulator's per-client reader are expected to come and go.
    const std::size_t baseline = ThreadCount();
    Connect();
    server.CloseClient();
    ASSERT_TRUE(sink.WaitFor([&] { return sink.closedByDevice > 0; }));
    EXPECT_TRUE(conn.IsDisconnected());
    // Our receiver and the simulator's reader both end: nothing is left spinning.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    // Polls until both threads have exited or the deadline passes, and then checks that the count
    // has returned to the baseline.
    while (ThreadCount() > baseline && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(ThreadCount(), baseline);
    EXPECT_EQ(sink.Locked([&] { return sink.closedByDevice; }), 1);

    Connect();
    ASSERT_TRUE(server.Push(kReply));
    ASSERT_TRUE(sink.WaitForMessages(1));
    EXPECT_EQ(sink.Locked([&] { return sink.closedByDevice; }), 1);
}

// After the server stops, early sends may still be accepted locally, so Send is retried until it
// reports failure. A write to a socket whose peer has gone can raise SIGPIPE, whose default action
// ends the process, so reaching the EXPECT at all is part of the check.
TEST_F(LongConnectionTest, SendToAClosedPeerFailsWithoutKillingTheProcess) {
    Connect();
    server.Stop();
    const std::string data(1024, 'x');
    bool failed = false;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!failed && std::chrono::steady_clock::now() < deadline) failed = conn.Send(data) != Sent;
    EXPECT_TRUE(failed);
}

// Its low 16 bits would be the server's port: the credentials must not go there.
TEST_F(LongConnectionTest, AnOutOfRangePortIsRefusedWithoutConnecting) {
    // The port text is refused before any connection attempt, so the connection stays disconnected
    // and the result has a fixed message.
    const auto result = conn.Connect("127.0.0.1", "u", "p", std::to_string(server.Port() + 65536));
    EXPECT_NE(result, CLongConnection::ConnectResult::Ok);
    ASSERT_TRUE(ConnectResultMessage(result));
    EXPECT_STREQ(*ConnectResultMessage(result),
                 "The long port is not a port number from 1 to 65535.");
    EXPECT_TRUE(conn.IsDisconnected());
}

// The cases show the order of checks. An empty user wins over a zero address, an empty password
// comes next, then the all-zero IPv4 and IPv6 forms, with or without brackets. An empty host, an
// unresolvable name, and a port where nothing listens all give ConnectFailed.
TEST(LongConnection, ConnectChecksInOrder) {
    using R = CLongConnection::ConnectResult;
    devsim::CLongPortServer closed;
    ASSERT_TRUE(closed.Start(0));
    const std::string port = std::to_string(closed.Port());
    closed.Stop();  // nothing listens there now
    const struct {
        const char* ip;
        const char* user;
        const char* password;
        R result;
    } cases[] = {
        {"0.0.0.0", "", "", R::EmptyUser},
        {"0.0.0.0", "admin", "", R::EmptyPassword},
        {"0.0.0.0", "admin", "pw", R::ZeroAddress},
        {"::", "admin", "pw", R::ZeroAddress},
        {"[::]", "admin", "pw", R::ZeroAddress},
        {"0:0:0::0", "admin", "pw", R::ZeroAddress},
        {"", "admin", "pw", R::ConnectFailed},
        {"no such host.invalid", "admin", "pw", R::ConnectFailed},
        {"localhost", "admin", "pw", R::ConnectFailed},
        {"127.0.0.1", "admin", "pw", R::ConnectFailed},
    };
    TestDir dir;
    RecordingSink sink;
    for (const auto& c : cases) {
        // A fresh connection for each case, so no state carries over. A Send after a refused
        // Connect reports Failed.
        CLongConnection conn(dir / "ApiLog.txt", &sink);
        EXPECT_EQ(conn.Connect(c.ip, c.user, c.password, port), c.result) << c.ip << "/" << c.user;
        EXPECT_TRUE(conn.IsDisconnected());
        EXPECT_EQ(conn.Send("x"), CLongConnection::SendResult::Failed);
    }
}

// A host name and IPv6 literals, bare or in brackets, reach the device; an IPv6 literal goes
// into the Host field in brackets.
TEST(LongConnection, HostNamesAndIpv6Literals) {
    TestDir dir;
    const std::string file = dir.Write("SUBSCRIBE_GetAlarmStatus_test.xml", "<x/>");
    struct Row {
        const char* listen;
        const char* typed;
        const char* hostField;
    } rows[] = {
        {"127.0.0.1", "localhost", "localhost"},
        {"::1", "::1", "[::1]"},
        {"::1", "[::1]", "[::1]"},
    };
    for (const Row& r : rows) {
        devsim::CLongPortServer server;
        // Start(0, listen) binds the simulator to that address, so a connection succeeds only if
        // the typed host resolves to it.
        if (!server.Start(0, r.listen)) {
            if (std::string(r.listen) == "::1") continue;  // no IPv6 loopback here
            FAIL() << "cannot listen on " << r.listen;
        }
        RecordingSink sink;
        CLongConnection conn(dir / "ApiLog.txt", &sink);
        ASSERT_EQ(conn.Connect(r.typed, "admin", "pw", std::to_string(server.Port())),
                  CLongConnection::ConnectResult::Ok)
            << r.typed;
        const auto request =
            BuildSubscribeRequest(r.typed, "GetAlarmStatus", file, "admin", "pw", "");
        ASSERT_TRUE(request);
        // The Host field must hold the name as typed for a host name, and the IPv6 literal in
        // brackets whether or not the user typed them.
        EXPECT_NE(request->find(std::string("\r\nHost: ") + r.hostField + "\r\n"),
                  std::string::npos)
            << *request;
        EXPECT_EQ(conn.Send(*request), CLongConnection::SendResult::Sent);
        // The request must actually reach the simulator over the resolved address.
        ASSERT_TRUE(server.WaitForRequests(1, 5000)) << r.typed;
        conn.Disconnect();
    }
}

// The simulator's reply, learnt and put into the shipped subscription files, gives callback
// URLs of one scheme around the address, as the files build them.
TEST_F(LongConnectionTest, ShippedSamplesAndTheSimulatorAgreeOnTheAddressForm) {
    // The shipped sample files are read from the source tree. The first request learns an address
    // from the simulator's reply, and the other three requests are then built around that address.
    const std::string samples = std::string(DIDUVOZ_SOURCE_DIR) + "/protocol_long/Subscribe/";
    const auto set =
        BuildSubscribeRequest("127.0.0.1", "SetSubscribe",
                              samples + "SUBSCRIBE_SetSubscribe_test.xml", "admin", "secret", "");
    ASSERT_TRUE(set);
    Connect();
    ASSERT_EQ(conn.Send(*set), Sent);
    ASSERT_TRUE(sink.WaitForMessages(1));
    const std::string learnt = conn.ServerAddress();
    ASSERT_FALSE(learnt.empty());

    std::size_t urls = 0;
    for (const char* name : {"AlarmStatus", "SmartEvent", "Unsubscribe"}) {
        SCOPED_TRACE(name);
        const auto request =
            BuildSubscribeRequest("127.0.0.1", name, samples + "SUBSCRIBE_" + name + "_test.xml",
                                  "admin", "secret", learnt);
        ASSERT_TRUE(request);
        EXPECT_NE(request->find("<serverAddress><![CDATA[" + learnt + "]]>"), std::string::npos);
        const std::string label = "<callbackUrl><![CDATA[";
        // Walks every callbackUrl in the request, resuming the search one byte past each match.
        for (std::size_t at = request->find(label); at != std::string::npos;
             at = request->find(label, at + 1)) {
            const std::size_t from = at + label.size();
            const std::string url = request->substr(from, request->find("]]>", from) - from);
            EXPECT_EQ(url.rfind("http://" + learnt + "/", 0), 0u) << url;
            EXPECT_EQ(url.find("://", 7), std::string::npos) << url;
            ++urls;
        }
    }
    EXPECT_GE(urls, 2u) << "the samples build callback URLs around the address";
}

// A device that lets the connection in and then never reads.
class StalledSendTest : public ::testing::Test {
protected:
    // The connection is made first, and then the stalled peer accepts it. peerFd is the peer's
    // end, which tests inspect but never read from.
    void Connect() {
        ASSERT_NE(peer.port(), 0);
        ASSERT_EQ(conn.Connect("127.0.0.1", "admin", "secret", peer.text()),
                  CLongConnection::ConnectResult::Ok);
        peerFd = peer.Accept(5000);
        ASSERT_GE(peerFd, 0);
    }
    // Far more than the socket buffers between the two ends hold.
    const std::string big = std::string(16 * 1024 * 1024, 'x');
    TestDir dir;
    StalledPeer peer;
    RecordingSink sink;
    CLongConnection conn{dir / "ApiLog.txt", &sink};
    int peerFd = -1;
};

// With a 200 ms send timeout, the 16 MiB send must report TimedOut and close the connection. The
// peer must then see the connection end, and that close must not be counted as one made by the
// device.
TEST_F(StalledSendTest, EndsAtTheDeadlineAndClosesTheConnection) {
    conn.sendTimeoutMs = 200;
    Connect();
    EXPECT_EQ(conn.Send(big), CLongConnection::SendResult::TimedOut);
    EXPECT_TRUE(conn.IsDisconnected());
    EXPECT_TRUE(StalledPeer::WaitForEnd(peerFd, 10000))
        << "the connection is ended, not left hanging";
    conn.Disconnect();
    EXPECT_EQ(sink.Locked([&] { return sink.closedByDevice; }), 0)
        << "our own close is not the device's";
}

TEST_F(StalledSendTest, AStopEndsAStalledSend) {
    using R = CLongConnection::SendResult;
    // Longer than any wait below: only the stop can end the send in time.
    conn.sendTimeoutMs = 20000;
    // The pipe is non-blocking so the drain loop below stops once it is empty instead of blocking.
    int stopPipe[2];
    ASSERT_EQ(::pipe2(stopPipe, O_NONBLOCK), 0);
    const struct {
        const char* name;
        std::function<void()> stop;
        R result;
    } cases[] = {
        {"stop descriptor", [&] { ASSERT_EQ(::write(stopPipe[1], "x", 1), 1); }, R::Stopped},
        {"Disconnect from another thread", [&] { conn.Disconnect(); }, R::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        // Send runs on its own thread. The lambda captures by reference, which holds because get()
        // is called before the loop iteration ends.
        auto sent = std::async(std::launch::async, [&] { return conn.Send(big, stopPipe[0]); });
        // Waiting until the peer sees data ensures the stop interrupts a send already in progress
        // rather than preventing it.
        ASSERT_TRUE(StalledPeer::WaitForData(peerFd, 5000)) << "the send has begun";
        c.stop();
        ASSERT_EQ(sent.wait_for(kDeadline), std::future_status::ready);
        EXPECT_EQ(sent.get(), c.result);
        EXPECT_TRUE(conn.IsDisconnected());
        conn.Disconnect();
        EXPECT_EQ(sink.Locked([&] { return sink.closedByDevice; }), 0);
        char drained;
        // Reads back any stop byte so the next case starts with no stop pending.
        while (::read(stopPipe[0], &drained, 1) > 0) {
        }
    }
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
}

TEST_F(StalledSendTest, AStopAlreadyPendingSendsNothing) {
    Connect();
    int stopPipe[2];
    ASSERT_EQ(::pipe(stopPipe), 0);
    ASSERT_EQ(::write(stopPipe[1], "x", 1), 1);
    // A stop that is already readable before Send begins makes Send return Stopped. FIONREAD on
    // the peer then shows that not a single byte was written.
    EXPECT_EQ(conn.Send("POST /SetSubscribe HTTP/1.1\r\n\r\n", stopPipe[0]),
              CLongConnection::SendResult::Stopped);
    int queued = -1;
    EXPECT_EQ(::ioctl(peerFd, FIONREAD, &queued), 0);
    EXPECT_EQ(queued, 0);
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
}

// A device whose queue of connections waiting to be accepted is full: the system drops further
// connection requests, so a connect to it neither succeeds nor fails until its limit.
TEST(LongConnectionStop, AStopEndsAConnectThatHangs) {
    // A loopback listener with a backlog of 0 whose connections are never accepted. Once filler's
    // connection occupies the queue, further connects hang.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    CTcpSocket filler;  // fills the queue
    ASSERT_EQ(filler.Connect("127.0.0.1", ntohs(addr.sin_port), 5000),
              CTcpSocket::ConnectError::None);

    int stopPipe[2];
    ASSERT_EQ(::pipe2(stopPipe, O_NONBLOCK | O_CLOEXEC), 0);
    TestDir dir;
    // This test never receives anything, so no sink is given.
    CLongConnection conn(dir / "ApiLog.txt", nullptr);
    conn.connectTimeoutMs = 600000;  // only the stop can end it in time
    const struct {
        const char* name;
        bool stopBefore;
    } cases[] = {{"stop already pending", true}, {"stop while connecting", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stopBefore) {
            ASSERT_EQ(::write(stopPipe[1], "x", 1), 1);
        }
        auto connected = std::async(std::launch::async, [&] {
            return conn.Connect("127.0.0.1", "admin", "secret", port, stopPipe[0]);
        });
        if (!c.stopBefore) {
            ASSERT_EQ(::write(stopPipe[1], "x", 1), 1);
        }
        ASSERT_EQ(connected.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(connected.get(), CLongConnection::ConnectResult::Cancelled);
        EXPECT_TRUE(conn.IsDisconnected());
        // Cancelled carries no user-facing message.
        EXPECT_FALSE(ConnectResultMessage(CLongConnection::ConnectResult::Cancelled));
        char drained;
        // Drains the stop byte so the next case decides its own timing.
        while (::read(stopPipe[0], &drained, 1) > 0) {
        }
    }
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
    ::close(listener);
}

// The window and the command line both show these, so each result's text is pinned once here.
TEST(LongConnection, EachConnectResultHasItsMessage) {
    using R = CLongConnection::ConnectResult;
    const struct {
        R result;
        const char* message;  // nullptr: none
    } cases[] = {
        {R::Ok, nullptr},
        {R::EmptyUser, "Please input username"},
        {R::EmptyPassword, "Please input password"},
        {R::ZeroAddress, "Please input device's IP"},
        {R::SocketFailed, nullptr},
        {R::ConnectFailed, "Connect fail, Please Check the IP/Username/Password/LongPort !"},
    };
    // A result has a message exactly when the table gives one. Ok, SocketFailed and the omitted
    // Cancelled produce nothing to show.
    for (const auto& c : cases) {
        const std::optional<const char*> message = ConnectResultMessage(c.result);
        // The cast makes a failure print the enum's numeric value.
        ASSERT_EQ(message.has_value(), c.message != nullptr) << static_cast<int>(c.result);
        if (c.message) {
            EXPECT_STREQ(*message, c.message) << static_cast<int>(c.result);
        }
    }
}

}  // namespace
