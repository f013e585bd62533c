// The "Test plans" panel in the real window against the simulated device on loopback: a plan's
// steps turn pass or fail as they run, the failed ones run again alone, Cancel stops a step
// under way, a step's click shows its messages in the history, the reports are saved.
#include <QAbstractItemModel>
#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTableView>

#include "WindowFixture.h"
#include "app/HistoryModel.h"
#include "app/HistoryPane.h"
#include "app/PlanPanel.h"
#include "devicesim/ShortPortServer.h"

namespace {

// Three steps sent over the short port; the second expects a body text that this test expects the
// device's reply not to hold, so the run ends with two passes and one failure.
const char* const kSample =
    "plan panel sample\n"
    "step info\n"
    "short System/GetDeviceInfo\n"
    "expect status == 200\n"
    "\n"
    "step name is wrong\n"
    "short System/GetDeviceInfo\n"
    "expect body contains no-such-name\n"
    "\n"
    "step date\n"
    "short System/GetDateAndTime\n"
    "expect status == 200\n";

// Each test in this fixture runs the simulated short-port server on loopback, and the window is
// pointed at it.
class PlanPanelTest : public WindowTest {
protected:
    // The server must be started before OpenWindow, because OpenWindow reads the server's port.
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    // The window is destroyed before the server stops, so the server is still up while the window
    // goes.
    void TearDown() override {
        dlg.reset();
        server.Stop();
    }
    // The long port is set to 1, which no server here listens on. The reply timeout of 600 seconds
    // keeps a delayed step waiting until it is cancelled, rather than failing by timeout while the
    // test runs.
    void OpenWindow() {
        AppSettings s = Settings();
        s.ip = QStringLiteral("127.0.0.1");
        s.shortPort = QString::number(server.Port());
        s.longPort = QStringLiteral("1");
        s.replyTimeoutSeconds = 600;
        Open(s);
    }
    // Each call overwrites the same sample.plan in the test folder and returns its full path.
    std::string WritePlan(const char* text) {
        dir.Write("sample.plan", text);
        return (dir / "sample.plan");
    }
    // The state name of every step, in plan order, as the session holds it rather than as the
    // table draws it.
    std::vector<std::string> States() const {
        std::vector<std::string> states;
        for (const PlanStepView& step : dlg->Plans().Steps())
            states.emplace_back(StepStateName(step.state));
        return states;
    }
    // Reads the display text the step table's model gives for one cell; the tests read column 1 as
    // the state and columns 3 and 4 for the failed step's count and failure text.
    QString Cell(int row, int column) const {
        const QAbstractItemModel* model = Find<QTableView>("planStepTable")->model();
        return model->data(model->index(row, column)).toString();
    }
    // Waits up to 30 seconds; a timeout is recorded as a failure, but the test goes on.
    void WaitRunEnd() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg->Plans().IsRunning(); }, 30000));
    }
    // A panel just shown has its size once the layout has run: a click needs it.
    void WaitLaidOut() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return Button("planRunButton")->height() > 0; }));
    }
    // Clicks the centre of the row's first cell in the viewport, as a user would, so the table's
    // own selection handling runs.
    void ClickStep(int row) {
        auto* table = Find<QTableView>("planStepTable");
        const QRect r = table->visualRect(table->model()->index(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, r.center());
    }

    devsim::CShortPortServer server;
};

}  // namespace

TEST_F(PlanPanelTest, RunShowsLiveStatesRerunsTheFailedStepAndLinksTheHistory) {
    OpenWindow();
    auto* panel = Find<CPlanPanel>("planPanel");
    EXPECT_FALSE(panel->isVisible());
    dlg->OpenPlan(QString::fromStdString(WritePlan(kSample)));
    EXPECT_TRUE(panel->isVisible());
    WaitLaidOut();
    EXPECT_EQ(panel->accessibleName(), QStringLiteral("Test plans"));
    EXPECT_EQ(States(), (std::vector<std::string>{"pending", "pending", "pending"}));

    // Each step is seen running before its verdict, while the window's sends and settings
    // are locked.
    std::vector<std::pair<int, std::string>> seen;
    bool lockedWhileRunning = true;
    // The window is the connection's context, so the lambda is disconnected when the window is
    // destroyed. Because the lock checks accumulate with &=, a single moment with any send button
    // enabled, or with Stop disabled, fails the test.
    QObject::connect(&dlg->Plans(), &CPlanSession::stepChanged, dlg.get(), [&](int index) {
        seen.emplace_back(index, StepStateName(dlg->Plans().Steps()[index].state));
        for (const char* name : {"shortSendButton", "longSendButton", "changeIdentityButton",
                                 "changePortButton", "planRunButton"})
            lockedWhileRunning &= !Button(name)->isEnabled();
        lockedWhileRunning &= Button("planStopButton")->isEnabled();
    });
    ASSERT_TRUE(Button("planRunButton")->isEnabled());
    Click(Button("planRunButton"));
    // The run has started by the time Click returns, so IsRunning is already true before any reply
    // arrives.
    ASSERT_TRUE(dlg->Plans().IsRunning());
    WaitRunEnd();
    EXPECT_TRUE(lockedWhileRunning);
    // Steps run one after another: each one is reported running and then given its verdict before
    // the next one starts.
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{0, "running"},
                                                              {0, "pass"},
                                                              {1, "running"},
                                                              {1, "fail"},
                                                              {2, "running"},
                                                              {2, "pass"}}));
    // The failed row shows "fail", the count "1" and a failure text naming the body text it
    // expected.
    EXPECT_EQ(Cell(1, 1), QStringLiteral("fail"));
    EXPECT_EQ(Cell(1, 3), QStringLiteral("1"));
    EXPECT_TRUE(Cell(1, 4).contains(QStringLiteral("no-such-name"))) << Cell(1, 4).toStdString();
    EXPECT_FALSE(Cell(0, 2).isEmpty());
    // The summary begins with the four counts; a run time follows "in ", so only the start is
    // compared.
    EXPECT_TRUE(Find<QLabel>("planSummaryLabel")
                    ->text()
                    .startsWith(QStringLiteral("2 passed, 1 failed, 0 errors, 0 skipped in ")))
        << Find<QLabel>("planSummaryLabel")->text().toStdString();
    EXPECT_TRUE(Button("planRerunButton")->isEnabled());
    EXPECT_TRUE(Button("shortSendButton")->isEnabled() || Button("longSendButton")->isEnabled());
    EXPECT_TRUE(Button("changeIdentityButton")->isEnabled());
    // One request per step: three steps, three requests.
    EXPECT_EQ(server.RequestCount(), 3u);
    EXPECT_TRUE(seam.messages.empty()) << seam.messages[0];

    // A click on the failed step selects its request and reply in the history, the request
    // in the inspector.
    ClickStep(1);
    CHistoryPane* history = dlg->HistoryPane();
    std::vector<std::string> kinds;
    // Table rows are mapped through the history model to history indices, because the view's row
    // numbers need not match history order.
    for (const QModelIndex& row : history->Table()->selectionModel()->selectedRows()) {
        const auto record = dlg->History().Row(history->Model()->HistoryIndex(row.row()));
        ASSERT_TRUE(record);
        kinds.emplace_back(history::KindName(record->kind));
    }
    // The selection order is not fixed, so the kinds are sorted before they are compared.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"reply", "request"}));
    const auto shown = dlg->History().Row(history->Shown());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->kind, history::Kind::Request);
    EXPECT_EQ(shown->path, "/GetDeviceInfo");
    const auto bytes = dlg->History().ReadBytes(history->Shown());
    ASSERT_TRUE(bytes);
    // The raw bytes of the shown request must not hold the default device password.
    EXPECT_EQ(bytes->find(device_defaults::kPassword), std::string::npos);

    // Only the failed step goes out again; the others keep their verdicts.
    Click(Button("planRerunButton"));
    WaitRunEnd();
    // One more request than before: only the failed step was sent again.
    EXPECT_EQ(server.RequestCount(), 4u);
    EXPECT_EQ(States(), (std::vector<std::string>{"pass", "fail", "pass"}));

    // The reports of that last run, each beside the name chosen, the password nowhere.
    seam.nextSaveFile = QString::fromStdString(dir / "saved.xml");
    Click(Button("planSaveReportsButton"));
    for (const char* name : {"saved.xml", "saved.tap", "saved.jsonl"}) {
        const std::string text = TestDir::Read(dir / name);
        EXPECT_NE(text.find("name is wrong"), std::string::npos) << name;
        EXPECT_EQ(text.find(device_defaults::kPassword), std::string::npos) << name;
    }
    EXPECT_TRUE(seam.messages.empty()) << seam.messages[0];
}

// The same plan is cancelled three ways, through Escape, the window's Cancel button and the
// panel's Stop button, each with a fresh window.
TEST_F(PlanPanelTest, CancelStopsTheStepUnderWayAndSkipsTheRest) {
    enum class Way { Escape, CancelButton, StopButton };
    for (Way way : {Way::Escape, Way::CancelButton, Way::StopButton}) {
        SCOPED_TRACE(static_cast<int>(way));
        // The server lasts for the whole test, so any delay left from an earlier pass is cleared
        // before this pass sets its own one-hour delay on GetDeviceInfo.
        server.ClearPathFaults();
        server.SetPathDelay("GetDeviceInfo", std::chrono::hours(1));
        OpenWindow();
        // Requests from earlier passes are counted first, so that this pass's expectations are
        // relative to them.
        const std::size_t before = server.RequestCount();
        dlg->OpenPlan(
            QString::fromStdString(WritePlan("step date\nshort System/GetDateAndTime\n"
                                             "step slow\nshort System/GetDeviceInfo\n"
                                             "step after\nshort System/GetDateAndTime\n")));
        WaitLaidOut();
        Click(Button("planRunButton"));
        // before + 2 means the date step is done and the slow step has been sent; its reply is
        // held back by the delay, so the window is still busy.
        ASSERT_TRUE(server.WaitForRequests(before + 2, std::chrono::seconds(20)));
        ASSERT_TRUE(dlg->IsBusy());
        switch (way) {
        case Way::Escape: QTest::keyClick(dlg.get(), Qt::Key_Escape); break;
        case Way::CancelButton: Click(Button("cancelButton")); break;
        case Way::StopButton: Click(Button("planStopButton")); break;
        }
        WaitRunEnd();
        // The cancelled step ends in error with the failure "Cancelled", the step after it is
        // skipped, and no further request reaches the server.
        EXPECT_EQ(States(), (std::vector<std::string>{"pass", "error", "skip"}));
        EXPECT_EQ(dlg->Plans().Steps()[1].failure, "Cancelled");
        EXPECT_EQ(server.RequestCount(), before + 2);
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_FALSE(dlg->IsBusy());
        // Destroying the window here lets the next pass open a new one through OpenWindow.
        dlg.reset();
    }
}

// The broken plan's third line is "expect status" with no comparison. The message names the file
// and line as "broken.plan:3: ", and the three steps of the plan loaded before stay, ready to run.
TEST_F(PlanPanelTest, PlanThatCannotBeReadSaysWhereAndKeepsTheLastOne) {
    OpenWindow();
    dlg->OpenPlan(QString::fromStdString(WritePlan(kSample)));
    dir.Write("broken.plan", "step one\nshort System/GetDeviceInfo\nexpect status\n");
    dlg->OpenPlan(QString::fromStdString(dir / "broken.plan"));
    ASSERT_EQ(seam.messages.size(), 1u);
    EXPECT_NE(seam.messages[0].find("broken.plan:3: "), std::string::npos) << seam.messages[0];
    EXPECT_EQ(dlg->Plans().Steps().size(), 3u);
    EXPECT_TRUE(Button("planRunButton")->isEnabled());
}
