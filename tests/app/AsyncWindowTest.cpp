// The window while an exchange is under way (it keeps answering; Cancel and Esc abandon the
// exchange) and its status bar (the connection's state, what came, the quiet mark).
#include "WindowFixture.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/StatusBarView.h"
#include "devicesim/LongPortServer.h"
#include "tests/CannedReplyServer.h"
#include "tests/FullQueuePeer.h"
#include "tests/StalledPeer.h"

namespace {

class AsyncWindowTest : public WindowTest {
protected:
    QString StateText() const { return Find<QLabel>("connectionStateLabel")->text(); }
    QString ReceivedText() const { return Find<QLabel>("receivedLabel")->text(); }
    QAction* Action(const char* name) const { return Find<QAction>(name); }
    bool Busy() const {
        return dlg->IsBusy() && Find<QProgressBar>("busyIndicator")->isVisible() &&
               Button("cancelButton")->isEnabled();
    }
    // The status bar's texts come from a once-a-second refresh: wait for the next one.
    bool WaitForState(const QString& pattern) {
        const QRegularExpression re(QStringLiteral("^") + pattern + QStringLiteral("$"));
        return QTest::qWaitFor([&] { return re.match(StateText()).hasMatch(); }, 10000);
    }
    void Refresh() { dlg->RefreshStatus(); }
};

const char* const kClock = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]";

}  // namespace

// A device that takes the request and never answers, with a limit far beyond the test: the
// window keeps running its event loop, and each way out ends the exchange with nothing of it
// in the panes.
TEST_F(AsyncWindowTest, NeverAnsweringDeviceKeepsTheWindowAliveUntilCancelled) {
    enum class Way { CancelButton, Escape, CloseWindow };
    for (Way way : {Way::CancelButton, Way::Escape, Way::CloseWindow}) {
        SCOPED_TRACE(static_cast<int>(way));
        CannedReplyServer server("", CannedReplyServer::End::Hold);
        AppSettings s = Settings();
        s.ip = QStringLiteral("127.0.0.1");
        s.shortPort = QString::fromStdString(server.PortText());
        s.longPort = QStringLiteral("1");
        s.replyTimeoutSeconds = 600;
        Open(s);
        seam.messages.clear();
        ClickRadio("shortRadio");
        ChooseModule("System");
        ClickRow("GetDateAndTime");
        SetPaneBytes(Pane("responseEdit"), "from before");

        int ticks = 0;
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start();
        Click(Button("shortSendButton"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.RequestsRead() == 1 && ticks >= 5; }));
        ASSERT_TRUE(Busy());
        for (const char* name : {"shortSendButton", "pairSendButton", "longSendButton"})
            EXPECT_FALSE(Button(name)->isEnabled()) << name;
        EXPECT_FALSE(Action("connectAction")->isEnabled());
        EXPECT_EQ(PaneText("responseEdit"), "");

        if (way == Way::CloseWindow) {
            dlg->close();
            dlg.reset();  // cancels and joins; a hang here fails the test by its time limit
            EXPECT_TRUE(seam.messages.empty());
            continue;
        }
        if (way == Way::CancelButton) {
            ClickButton("cancelButton");
        } else {
            dlg->activateWindow();
            QTest::keyClick(Pane("requestEdit"), Qt::Key_Escape);
            WaitIdle();
        }
        EXPECT_FALSE(dlg->IsBusy());
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(PaneText("responseEdit"), "Cancelled");
        EXPECT_EQ(Find<QStatusBar>("statusBar")->currentMessage(), "Cancelled");
        EXPECT_EQ(PaneText("pairRequestEdit"), "");
        EXPECT_FALSE(Button("pairSendButton")->isEnabled());
        EXPECT_TRUE(Button("shortSendButton")->isEnabled());
        EXPECT_FALSE(Button("longSendButton")->isEnabled());  // as the short kind has it
        EXPECT_FALSE(Button("cancelButton")->isEnabled());
        EXPECT_FALSE(Find<QProgressBar>("busyIndicator")->isVisible());
        EXPECT_TRUE(seam.messages.empty());
        dlg.reset();
    }
}

TEST_F(AsyncWindowTest, AConnectThatHangsIsCancelledWithoutSendFail) {
    FullQueuePeer peer;
    ASSERT_NE(peer.port(), 0);
    AppSettings s = Settings();
    s.ip = QStringLiteral("127.0.0.1");
    s.longPort = QString::number(peer.port());
    Open(s);
    dlg->LongConnection().connectTimeoutMs = 600000;
    Click(Button("longSendButton"));
    EXPECT_TRUE(Busy());
    EXPECT_EQ(StateText(), QStringLiteral("Connecting to 127.0.0.1:%1").arg(peer.port()));
    EXPECT_TRUE(Action("disconnectAction")->isEnabled());
    ClickButton("cancelButton");
    EXPECT_EQ(StateText(), "Disconnected");
    EXPECT_TRUE(Pane("responseEdit")->toPlainText().endsWith(QStringLiteral("Cancelled")));
    EXPECT_TRUE(seam.messages.empty());
    EXPECT_TRUE(dlg->LongConnection().IsDisconnected());
    EXPECT_TRUE(Button("longSendButton")->isEnabled());
    EXPECT_TRUE(Action("connectAction")->isEnabled());
}

// Through the states the connection passes, in the order a session meets them.
TEST_F(AsyncWindowTest, StatusBarFollowsTheConnection) {
    devsim::CLongPortServer server;
    ASSERT_TRUE(server.Start(0));
    AppSettings s = Settings();
    s.ip = QStringLiteral("127.0.0.1");
    s.longPort = QString::number(server.Port());
    Open(s);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server.Port());
    QLabel* label = Find<QLabel>("connectionStateLabel");
    EXPECT_EQ(label->accessibleName(), "Connection state");
    EXPECT_EQ(StateText(), "Disconnected");
    EXPECT_EQ(label->accessibleDescription(), "Disconnected");
    EXPECT_TRUE(Action("connectAction")->isEnabled());
    EXPECT_FALSE(Action("disconnectAction")->isEnabled());

    Action("connectAction")->trigger();
    WaitIdle();
    ASSERT_TRUE(WaitForState("Connected to " + address + " since " + kClock));
    EXPECT_EQ(label->accessibleDescription(), StateText());
    EXPECT_FALSE(Action("connectAction")->isEnabled());
    EXPECT_TRUE(Action("disconnectAction")->isEnabled());

    // Nothing comes: marked quiet once the quiet time has passed.
    dlg->SetQuietSeconds(1);
    ASSERT_TRUE(WaitForState("Connected to " + address + " since " + kClock +
                             " \u2014 quiet for [0-9]+ s"));
    ASSERT_TRUE(server.WaitForClient(5000));
    const std::string pushed = "POST /SendAlarmStatus HTTP/1.1\r\nContent-Length: 2\r\n\r\nok";
    ASSERT_TRUE(server.Push(pushed));
    const QString counts =
        QStringLiteral("Received 1 message, %1 bytes; 0 pictures saved; last byte ")
            .arg(pushed.size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReceivedText().startsWith(counts); }, 10000))
        << ReceivedText().toStdString();
    dlg->SetQuietSeconds(60);
    EXPECT_TRUE(WaitForState("Connected to " + address + " since " + kClock));

    server.CloseClient();
    EXPECT_TRUE(WaitForState(QStringLiteral("Closed by the device at ") + kClock));
    EXPECT_TRUE(Action("connectAction")->isEnabled());

    Action("connectAction")->trigger();
    WaitIdle();
    ASSERT_TRUE(WaitForState("Connected to .*"));
    ClickButton("changeIdentityButton");
    Edit("userEdit")->setFocus();
    QTest::keyClicks(Edit("userEdit"), "x");
    EXPECT_EQ(StateText(), "Closed after a settings change");

    Action("connectAction")->trigger();
    WaitIdle();
    ASSERT_TRUE(WaitForState("Connected to .*"));
    Action("disconnectAction")->trigger();
    EXPECT_EQ(StateText(), "Disconnected");
    EXPECT_TRUE(dlg->LongConnection().IsDisconnected());
    EXPECT_TRUE(seam.messages.empty());
    dlg.reset();
    server.Stop();
}

TEST_F(AsyncWindowTest, AWriteThatFailsShowsSendFailed) {
    std::string big;
    while (big.size() < 8 * 1024 * 1024) big += std::string(76, 'x') + "\r\n";
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_Big_test.xml", big);
    StalledPeer peer;
    AppSettings s = Settings();
    s.ip = QStringLiteral("127.0.0.1");
    s.longPort = QString::fromStdString(peer.text());
    Open(s);
    dlg->LongConnection().sendTimeoutMs = 200;
    ChooseModule("Subscribe");
    ClickRow("SUBSCRIBE_Big_test");
    ClickButton("longSendButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seam.messages.empty(); }, 10000));
    EXPECT_EQ(seam.messages, std::vector<std::string>{"Send fail"});
    EXPECT_EQ(StateText(), "Send failed");
}

// A cancel can land after the work ended but before its end is reported (Esc pressed as a
// timeout happens): that end is then no "Cancelled", and "Cancelling…" must not outlive it.
// Each row is an order in which the window's reports arrive.
TEST(StatusBarViewTest, CancellingNeverOutlivesTheBusySpell) {
    enum Step { Busy, Cancel, Idle, Cancelled };
    const struct {
        const char* name;
        std::vector<Step> steps;
        QString message;
    } rows[] = {
        {"cancel after the end, reported as a timeout", {Busy, Cancel, Idle}, QString()},
        {"cancelled: busy ends, then the report", {Busy, Cancel, Idle, Cancelled}, "Cancelled"},
        {"cancelled: the report, then busy ends", {Busy, Cancel, Cancelled, Idle}, "Cancelled"},
        {"still cancelling while busy", {Busy, Cancel}, QString::fromUtf8("Cancelling\u2026")},
        {"a new spell starts clean", {Busy, Cancelled, Idle, Busy}, QString()},
    };
    for (const auto& row : rows) {
        QWidget window;
        auto* top = new QVBoxLayout(&window);
        auto* toolRow = new QHBoxLayout;
        top->addLayout(toolRow);
        auto* note = new QLabel(&window);
        CStatusBarView view(&window, top, toolRow, note);
        for (Step step : row.steps) {
            if (step == Busy) view.ShowBusy(true);
            if (step == Cancel) view.ShowCancelling();
            if (step == Idle) view.ShowBusy(false);
            if (step == Cancelled) view.ShowMessage(QStringLiteral("Cancelled"));
        }
        EXPECT_EQ(window.findChild<QStatusBar*>(QStringLiteral("statusBar"))->currentMessage(),
                  row.message)
            << row.name;
    }
}

// "Short connect send" closes the long connection first: the status bar and the history say
// why instead of a bare "Disconnected".
TEST_F(AsyncWindowTest, AShortExchangeSaysItClosedTheLongConnection) {
    devsim::CLongPortServer server;
    ASSERT_TRUE(server.Start(0));
    AppSettings s = Settings();
    s.ip = QStringLiteral("127.0.0.1");
    s.longPort = QString::number(server.Port());
    Open(s);
    Action("connectAction")->trigger();
    WaitIdle();
    ASSERT_TRUE(WaitForState("Connected to .*"));
    ClickRadio("shortRadio");
    ClickButton("shortSendButton");  // no interface chosen: nothing goes out on the short port
    EXPECT_TRUE(WaitForState("Closed for a short exchange"));
    EXPECT_TRUE(dlg->LongConnection().IsDisconnected());
    history::CMessageHistory& h = dlg->History();
    ASSERT_GE(h.Count(), 2u);
    EXPECT_EQ(h.Row(0)->note, "Connected to 127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(h.Row(h.Count() - 1)->note, "Closed for a short exchange");
    dlg.reset();
    server.Stop();
}
