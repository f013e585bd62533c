// The short exchanges without a window: each runs off the test's thread and reports on it, is
// recorded into the history, can be cancelled, and an abandoned one never reports.
#include <QTest>
#include <gtest/gtest.h>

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
    EXPECT_EQ(Kinds(), std::vector<history::Kind>{history::Kind::Request});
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
