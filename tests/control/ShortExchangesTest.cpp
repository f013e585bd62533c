// The short exchanges without a window: each runs off the test's thread and reports on it, is
// recorded into the history, can be cancelled, and an abandoned one never reports.
#include <QTest>
#include <chrono>
#include <cstring>
#include <sstream>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "catalogue/Catalogue.h"
#include "control/HistoryRecorder.h"
#include "control/ShortExchanges.h"
#include "devicesim/ShortPortServer.h"
#include "tests/CannedReplyServer.h"
#include "tests/TestDir.h"

namespace {

class ShortExchangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Start());
        catalogue.AddInterface(0, "GetDeviceInfo", "", "", false);
        catalogue.AddInterface(0, "GetDateAndTime", "SetDateAndTime", "", false);
        QObject::connect(&exchanges, &CShortExchanges::busyChanged,
                         [this](bool busy) { busyChanges.push_back(busy); });
        QObject::connect(&exchanges, &CShortExchanges::shortSendFinished,
                         [this](const ShortSendResult& r) { shortResults.push_back(r); });
        QObject::connect(&exchanges, &CShortExchanges::pairSendFinished,
                         [this](const PairSendResult& r) { pairResults.push_back(r); });
        QObject::connect(&exchanges, &CShortExchanges::shortSendCancelled,
                         [this] { ++shortCancelled; });
        QObject::connect(&exchanges, &CShortExchanges::pairSendCancelled,
                         [this] { ++pairCancelled; });
    }
    // The request text a click on item composes for the device at port.
    std::string Click(const std::string& item, const std::string& port) {
        return exchanges.Session()
            .Click(catalogue, item, "127.0.0.1", port, "admin", "580297")
            .value();
    }
    bool Send(const std::string& request, const std::string& port) {
        return exchanges.StartShortSend("127.0.0.1", port, request, "580297");
    }
    std::string SimPort() const { return std::to_string(sim.Port()); }
    bool WaitIdle() {
        return QTest::qWaitFor([&] { return !exchanges.IsBusy(); }, 20000);
    }
    std::vector<history::Kind> Kinds() const {
        std::vector<history::Kind> kinds;
        for (std::size_t i = 0; i < h.Count(); ++i) kinds.push_back(h.Row(i)->kind);
        return kinds;
    }

    TestDir dir;
    history::CMessageHistory h{dir / "ApiLog.txt",
                               history::CMessageHistory::SpoolPathBeside(dir / "ApiLog.txt")};
    CHistoryRecorder recorder{h};
    CCatalogue catalogue{dir.path(), "580297"};
    devsim::CShortPortServer sim;
    CShortExchanges exchanges{catalogue, recorder};
    std::vector<bool> busyChanges;
    std::vector<ShortSendResult> shortResults;
    std::vector<PairSendResult> pairResults;
    int shortCancelled = 0;
    int pairCancelled = 0;
};

}  // namespace

// Get, then the Set it offers: each reported once, after the exchange is over, and both
// requests and replies recorded in order.
TEST_F(ShortExchangesTest, GetThenItsPairAreReportedAndRecorded) {
    ASSERT_TRUE(Send(Click("GetDateAndTime", SimPort()), SimPort()));
    EXPECT_TRUE(exchanges.IsBusy());
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(shortResults.size(), 1u);
    EXPECT_EQ(shortResults[0].outcome, ExchangeOutcome::Replied);
    EXPECT_EQ(shortResults[0].status, 200);
    ASSERT_TRUE(shortResults[0].offerPair);
    EXPECT_EQ(exchanges.Session().m_strPairPath, "SetDateAndTime");

    ASSERT_TRUE(exchanges.StartPairSend(shortResults[0].pairRequestText, "580297"));
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(pairResults.size(), 1u);
    EXPECT_EQ(pairResults[0].outcome, ExchangeOutcome::Replied);
    EXPECT_EQ(pairResults[0].status, 200);
    ASSERT_TRUE(sim.LastRequest());
    EXPECT_EQ(sim.LastRequest()->path, "/SetDateAndTime");

    using K = history::Kind;
    EXPECT_EQ(Kinds(), (std::vector<K>{K::Request, K::Reply, K::PairRequest, K::PairReply}));
    EXPECT_EQ(h.Row(1)->path, "/GetDateAndTime");
    EXPECT_EQ(h.Row(3)->status, 200);
    EXPECT_EQ(busyChanges, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(shortCancelled + pairCancelled, 0);
}

// Without a chosen interface or an offered pair nothing starts and nothing is reported.
TEST_F(ShortExchangesTest, NothingStartsWithoutAnInterface) {
    EXPECT_FALSE(Send("POST /GetDeviceInfo HTTP/1.1\r\n\r\n", SimPort()));
    EXPECT_FALSE(exchanges.StartPairSend("POST /SetDateAndTime HTTP/1.1\r\n\r\n", "580297"));
    EXPECT_FALSE(exchanges.IsBusy());
    QCoreApplication::processEvents();
    EXPECT_TRUE(busyChanges.empty());
    EXPECT_TRUE(shortResults.empty());
    EXPECT_EQ(sim.RequestCount(), 0u);
    EXPECT_EQ(h.Count(), 0u);
}

// A device that takes the request and never answers: Cancel ends the exchange with a report of
// its own; the request went out, so it is in the history.
TEST_F(ShortExchangesTest, CancelEndsAnExchangeThatGetsNoAnswer) {
    CannedReplyServer silent("", CannedReplyServer::End::Hold);
    exchanges.Session().m_shortConn.receiveTimeoutMs = 600000;
    ASSERT_TRUE(Send(Click("GetDeviceInfo", silent.PortText()), silent.PortText()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.RequestsRead() == 1; }, 20000));
    EXPECT_TRUE(exchanges.IsBusy());
    exchanges.Cancel();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(shortCancelled, 1);
    EXPECT_TRUE(shortResults.empty());
    using K = history::Kind;
    EXPECT_EQ(Kinds(), (std::vector<K>{K::Request, K::Note}));
    EXPECT_EQ(h.Row(1)->note, kMsgCancelled);
    EXPECT_LE(h.Row(0)->time, h.Row(1)->time);
}

// An exchange abandoned (a setting changed under it) never reports, even when the next one
// started after it reports first.
TEST_F(ShortExchangesTest, AnAbandonedExchangeNeverReports) {
    CannedReplyServer silent("", CannedReplyServer::End::Hold);
    exchanges.Session().m_shortConn.receiveTimeoutMs = 600000;
    ASSERT_TRUE(Send(Click("GetDeviceInfo", silent.PortText()), silent.PortText()));
    const unsigned first = exchanges.Serial();
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.RequestsRead() == 1; }, 20000));
    exchanges.Abandon();
    EXPECT_FALSE(exchanges.IsBusy());
    EXPECT_NE(exchanges.Serial(), first);

    // The abandoned one's end is queued already; the next one's comes after it.
    ASSERT_TRUE(Send(Click("GetDeviceInfo", SimPort()), SimPort()));
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(shortResults.size(), 1u);
    EXPECT_EQ(shortResults[0].status, 200);
    EXPECT_EQ(shortCancelled, 0);
    EXPECT_EQ(busyChanges, (std::vector<bool>{true, false, true, false}));
    // Only the exchange that reported is recorded.
    using K = history::Kind;
    EXPECT_EQ(Kinds(), (std::vector<K>{K::Request, K::Reply}));
}

// A device that answers after a known delay: the request's row is stamped when it went out,
// the reply's when it came, and the reply carries the time between.
TEST_F(ShortExchangesTest, RequestRowsAreStampedWhenSentAndRepliesCarryTheirLatency) {
    constexpr auto delay = std::chrono::milliseconds(400);
    sim.SetDelay(delay);
    ASSERT_TRUE(Send(Click("GetDeviceInfo", SimPort()), SimPort()));
    ASSERT_TRUE(WaitIdle());
    using K = history::Kind;
    ASSERT_EQ(Kinds(), (std::vector<K>{K::Request, K::Reply}));
    const auto sent = *h.Row(0);
    const auto reply = *h.Row(1);
    // Both are kept to the millisecond, each rounded down: a bound one below the delay.
    EXPECT_GE((reply.time - sent.time).count(), delay.count() - 1);
    EXPECT_GE(reply.latencyMs, delay.count() - 1);
    EXPECT_LE(reply.latencyMs, (reply.time - sent.time).count() + 1);
    EXPECT_EQ(sent.latencyMs, -1);

    std::ostringstream out;
    h.ExportJsonLines(out);
    const std::string lines = out.str();
    const auto second = lines.find('\n') + 1;
    const auto first = nlohmann::json::parse(lines.substr(0, second - 1));
    const auto last =
        nlohmann::json::parse(lines.substr(second, lines.find('\n', second) - second));
    EXPECT_EQ(first["time"], history::IsoTimeStamp(sent.time));
    EXPECT_FALSE(first.contains("latency-ms"));
    EXPECT_EQ(last["time"], history::IsoTimeStamp(reply.time));
    EXPECT_EQ(last["latency-ms"], reply.latencyMs);
}

// The offered Set's row holds what the client wrote, not the pane's text: its own
// Content-Length for the body that went out, and the credentials masked.
TEST_F(ShortExchangesTest, RequestRowsHoldTheBytesThatWentOut) {
    ASSERT_TRUE(Send(Click("GetDateAndTime", SimPort()), SimPort()));
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(shortResults.size(), 1u);
    ASSERT_TRUE(shortResults[0].offerPair);
    const std::string pane = shortResults[0].pairRequestText;
    ASSERT_TRUE(exchanges.StartPairSend(pane, "580297"));
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(sim.LastRequest());
    const std::string body = sim.LastRequest()->body;

    ASSERT_EQ(h.Count(), 4u);
    ASSERT_EQ(h.Row(2)->kind, history::Kind::PairRequest);
    const std::string row = h.ReadBytes(2).value();
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    EXPECT_NE(row.find(length), std::string::npos) << row;
    EXPECT_NE(row.find("User-Agent: DidUvoz/"), std::string::npos) << row;
    EXPECT_NE(row.find("Authorization: Basic ********\r\n"), std::string::npos) << row;
    EXPECT_EQ(row.find("YWRtaW46"), std::string::npos) << row;  // admin: in Base64
    EXPECT_EQ(row.substr(row.size() - body.size()), body);
    // The size is of the bytes as sent, before their credentials were masked.
    EXPECT_EQ(h.Row(2)->size,
              row.size() - std::strlen("********") + std::strlen("YWRtaW46NTgwMjk3"));
    // The pane's own length is the Get reply's, not what went out.
    EXPECT_EQ(pane.find(length), std::string::npos);
}

// A refused handshake sends nothing: the box says so, and no row says otherwise.
TEST_F(ShortExchangesTest, NothingSentLeavesNoRequestRow) {
    exchanges.Session().m_shortConn.https = true;  // the simulator speaks plain HTTP
    ASSERT_TRUE(Send(Click("GetDeviceInfo", SimPort()), SimPort()));
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(shortResults.size(), 1u);
    EXPECT_EQ(shortResults[0].outcome, ExchangeOutcome::SendFailed);
    EXPECT_NE(shortResults[0].note.find("nothing was sent"), std::string::npos)
        << shortResults[0].note;
    EXPECT_EQ(Kinds(), std::vector<history::Kind>{history::Kind::Note});
    EXPECT_EQ(h.Row(0)->note, shortResults[0].note);
    EXPECT_EQ(h.Row(0)->connection, history::Connection::Short);
}
