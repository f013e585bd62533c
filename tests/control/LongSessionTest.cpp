// The long connection's session without a window, against the simulated device on loopback:
// connect off the test's thread, writes in order, the receiver's hand-over to this thread, the
// device closing, and the newest pane text replacing stale ones.
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "control/HistoryRecorder.h"
#include "control/LongSession.h"
#include "devicesim/LongPortServer.h"
#include "tests/FullQueuePeer.h"
#include "tests/StalledPeer.h"
#include "tests/TestDir.h"

namespace {

std::string Pushed(const std::string& body) {
    return "POST /SendAlarmStatus HTTP/1.1\r\nContent-Type: application/xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

class LongSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start(0));
        QObject::connect(&session, &CLongSession::connectFinished,
                         [this](CLongConnection::ConnectResult r, bool thenSend) {
                             connects.emplace_back(r, thenSend);
                         });
        QObject::connect(&session, &CLongSession::stateChanged,
                         [this](LinkState s) { states.push_back(s); });
        QObject::connect(&session, &CLongSession::paneReport,
                         [this](const PaneReport& r) { reports.push_back(r); });
        QObject::connect(&session, &CLongSession::writeFailed, [this] { ++writeFailures; });
    }
    std::string Port() const { return std::to_string(server.Port()); }
    void Connect() {
        session.StartConnect("127.0.0.1", "admin", "secret", Port(), true);
        EXPECT_TRUE(session.IsConnecting());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !connects.empty(); }, 20000));
        ASSERT_EQ(connects.back().first, CLongConnection::ConnectResult::Ok);
        ASSERT_TRUE(server.WaitForClient(5000));
    }
    // Whether a report so far brought text to the response pane (a later one may replace it).
    bool Shown(const std::string& text) const {
        for (const PaneReport& r : reports) {
            if (r.replace && r.text.find(text) != std::string::npos) return true;
            for (const std::string& line : r.append)
                if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    bool PaneHolds(const std::string& text) {
        return QTest::qWaitFor([&] { return Shown(text); }, 20000);
    }
    std::vector<history::Kind> Kinds() const {
        std::vector<history::Kind> kinds;
        for (std::size_t i = 0; i < h.Count(); ++i) kinds.push_back(h.Row(i)->kind);
        return kinds;
    }
    // The texts of the note rows, in order.
    std::vector<std::string> Notes() const {
        std::vector<std::string> notes;
        for (std::size_t i = 0; i < h.Count(); ++i)
            if (h.Row(i)->kind == history::Kind::Note) notes.push_back(h.Row(i)->note);
        return notes;
    }

    TestDir dir;
    devsim::CLongPortServer server;
    history::CMessageHistory h{dir / "ApiLog.txt",
                               history::CMessageHistory::SpoolPathBeside(dir / "ApiLog.txt")};
    CHistoryRecorder recorder{h};
    CLongSession session{dir.path(), recorder};
    std::vector<std::pair<CLongConnection::ConnectResult, bool>> connects;
    std::vector<LinkState> states;
    std::vector<PaneReport> reports;
    int writeFailures = 0;
};

}  // namespace

// One session from connect to the device's close: every step is reported on this thread, in
// order, and recorded.
TEST_F(LongSessionTest, ConnectWriteReceiveAndCloseByDevice) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    EXPECT_TRUE(connects.back().second);  // thenSend comes back
    EXPECT_FALSE(session.IsConnecting());
    EXPECT_TRUE(session.IsOpen());
    EXPECT_EQ(states, (std::vector<LinkState>{LinkState::Connecting, LinkState::Connected}));
    EXPECT_EQ(session.Link().address, "127.0.0.1:" + Port());
    EXPECT_EQ(session.StateText().rfind("Connected to 127.0.0.1:" + Port() + " since ", 0), 0u);

    // Two writes leave in the order given, each recorded before it goes out.
    const std::string first = "POST /GetDeviceInfo HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
    const std::string second = "POST /GetDateAndTime HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
    session.Write(first, "secret");
    session.Write(second, "secret");
    ASSERT_TRUE(server.WaitForRequests(2, 10000));
    EXPECT_EQ(server.Received(), first + second);

    // The device's message comes to the pane through the hand-over, once the replies to the
    // writes are in (a newer message replaces one not shown yet).
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.MessagesReceived() == 2; }, 20000));
    ASSERT_TRUE(server.Push(Pushed("<alarm>one</alarm>")));
    ASSERT_TRUE(PaneHolds("<alarm>one</alarm>"));
    EXPECT_EQ(session.MessagesReceived(), 3u);

    server.CloseClient();
    ASSERT_TRUE(QTest::qWaitFor([&] { return states.back() == LinkState::ClosedByDevice; }));
    EXPECT_FALSE(session.IsOpen());
    ASSERT_TRUE(PaneHolds(kMsgDeviceClosed));
    EXPECT_EQ(session.StateText().rfind("Closed by the device at ", 0), 0u);
    const std::vector<history::Kind> kinds = Kinds();
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(Notes().front(), "Connected to 127.0.0.1:" + Port());
    EXPECT_EQ(kinds[1], history::Kind::Request);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), history::Kind::Request), 2);
    EXPECT_EQ(kinds.back(), history::Kind::Closed);
    EXPECT_EQ(writeFailures, 0);
    EXPECT_EQ(connects.size(), 1u);
}

// A device that stops reading: the write ends at its limit, the connection with it, and the
// session says so without freezing the thread that asked for the write.
TEST_F(LongSessionTest, AWriteThatCannotFinishIsReported) {
    StalledPeer peer;
    std::string big;
    while (big.size() < 8 * 1024 * 1024) big += std::string(76, 'x') + "\r\n";
    session.Connection().sendTimeoutMs = 200;
    session.StartConnect("127.0.0.1", "admin", "secret", peer.text(), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !connects.empty(); }, 20000));
    ASSERT_EQ(connects.back().first, CLongConnection::ConnectResult::Ok);
    session.Write(big, "secret");
    EXPECT_EQ(writeFailures, 0);  // the write runs elsewhere
    ASSERT_TRUE(QTest::qWaitFor([&] { return writeFailures == 1; }, 20000));
    EXPECT_EQ(states.back(), LinkState::SendFailed);
    EXPECT_FALSE(session.IsOpen());
}

// The receiver never waits for this thread: while it is busy, messages that pile up leave only
// the newest to show, and a note that came between stays under it.
TEST_F(LongSessionTest, NewestPaneTextReplacesStaleOnes) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const std::size_t before = reports.size();
    for (const char* body : {"<n>1</n>", "<n>2</n>", "<n>3</n>"})
        ASSERT_TRUE(server.Push(Pushed(body)));
    // No event is processed meanwhile: the reports stay queued.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (session.MessagesReceived() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(session.MessagesReceived(), 3u);
    session.PostNote("a note");
    QCoreApplication::processEvents();
    ASSERT_EQ(reports.size(), before + 1);
    const PaneReport& shown = reports.back();
    EXPECT_TRUE(shown.replace);
    EXPECT_NE(shown.text.find("<n>3</n>"), std::string::npos) << shown.text;
    EXPECT_EQ(shown.append, std::vector<std::string>{"a note"});

    // The next message replaces the pane, and the note shown since the last one stays under it.
    ASSERT_TRUE(server.Push(Pushed("<n>4</n>")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() == before + 2; }));
    EXPECT_NE(reports.back().text.find("<n>4</n>"), std::string::npos);
    EXPECT_EQ(reports.back().append, std::vector<std::string>{"a note"});
}

// A connect refused before anything is tried, and one the device never answers: Cancel ends
// that one with a report of its own, Disconnect abandons it without one; each ends
// disconnected.
TEST_F(LongSessionTest, ConnectsThatEndWithoutAConnection) {
    session.StartConnect("127.0.0.1", "", "secret", Port(), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !connects.empty(); }));
    EXPECT_EQ(connects.back(), std::make_pair(CLongConnection::ConnectResult::EmptyUser, false));
    EXPECT_EQ(states.back(), LinkState::Disconnected);

    FullQueuePeer peer;
    ASSERT_NE(peer.port(), 0);
    session.Connection().connectTimeoutMs = 600000;
    session.StartConnect("127.0.0.1", "admin", "secret", std::to_string(peer.port()), true);
    EXPECT_EQ(states.back(), LinkState::Connecting);
    session.CancelConnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return connects.size() == 2; }, 20000));
    EXPECT_EQ(connects.back(), std::make_pair(CLongConnection::ConnectResult::Cancelled, true));
    EXPECT_FALSE(session.IsConnecting());
    EXPECT_EQ(states.back(), LinkState::Disconnected);

    session.StartConnect("127.0.0.1", "admin", "secret", std::to_string(peer.port()), false);
    EXPECT_TRUE(session.IsConnecting());
    session.Disconnect();  // returns once the connect has ended
    EXPECT_FALSE(session.IsConnecting());
    EXPECT_FALSE(session.IsOpen());
    EXPECT_EQ(states.back(), LinkState::Disconnected);
    QCoreApplication::processEvents();
    EXPECT_EQ(connects.size(), 2u);
    // Only what was tried has a row: the refused connect is said in its box alone.
    const std::string to = "Connect to 127.0.0.1:" + std::to_string(peer.port());
    EXPECT_EQ(Notes(), (std::vector<std::string>{to + " cancelled", to + " abandoned"}));
}

// Each end of an open connection has a row saying why, and the status text agrees: a short
// exchange's close is not a bare "Disconnected". A reply carries its latency.
TEST_F(LongSessionTest, RowsSayHowTheConnectionEnded) {
    const struct {
        const char* name;
        void (CLongSession::*close)();
        const char* said;
    } cases[] = {
        {"disconnect", &CLongSession::Disconnect, "Disconnected"},
        {"short exchange", &CLongSession::CloseForShortExchange, "Closed for a short exchange"},
        {"settings", &CLongSession::CloseForSettingsChange, "Closed after a settings change"},
    };
    for (const auto& c : cases) {
        connects.clear();
        h.Clear();
        ASSERT_NO_FATAL_FAILURE(Connect());
        session.Write("POST /GetDeviceInfo HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "secret");
        ASSERT_TRUE(QTest::qWaitFor([&] { return Kinds().size() == 3; }, 20000)) << c.name;
        (session.*c.close)();
        EXPECT_EQ(session.StateText(), c.said) << c.name;
        using K = history::Kind;
        EXPECT_EQ(Kinds(), (std::vector<K>{K::Note, K::Request, K::Reply, K::Note})) << c.name;
        EXPECT_EQ(Notes(), (std::vector<std::string>{"Connected to 127.0.0.1:" + Port(), c.said}))
            << c.name;
        EXPECT_GE(h.Row(2)->latencyMs, 0) << c.name;
        EXPECT_GE(h.Row(2)->time, h.Row(1)->time) << c.name;
    }
}
