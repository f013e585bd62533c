// "Save as plan..." in the history: a sequence done by hand in the window against the simulated
// device, saved as a plan, read back and run against the same device.
#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTableView>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "WindowFixture.h"
#include "app/HistoryModel.h"
#include "app/HistoryPane.h"
#include "control/PlanSession.h"
#include "devicesim/LongPortServer.h"
#include "devicesim/ShortPortServer.h"
#include "devicesim/SmartEventBuilder.h"
#include "plan/PlanFile.h"
#include "runner/BlockingDriver.h"

namespace {

using namespace std::chrono_literals;

// The subscription file both tests use; SetUp writes it into the test directory, and the catalogue
// lists it under the Subscribe module as SUBSCRIBE_AlarmStatus_test.
const char* const kAlarmFile = "protocol_long/Subscribe/SUBSCRIBE_AlarmStatus_test.xml";

// The device's alarm timer, as the simulator's --alarm-every with --push-while-subscribed: an
// alarm goes to a connection only while it is subscribed.
class CAlarmTimer {
public:
    // The thread starts in the initialiser list, so it relies on m_mutex, m_wake and m_stop being
    // declared before m_thread and thus built before it runs; the first alarm is pushed at once,
    // then one about every 300 ms.
    explicit CAlarmTimer(devsim::CLongPortServer& server)
        : m_thread([this, &server] {
              std::unique_lock<std::mutex> lock(m_mutex);
              while (!m_stop) {
                  // The lock is dropped around PushEvent so the destructor can set m_stop while a
                  // push is under way; the loop checks m_stop again once the lock is retaken.
                  lock.unlock();
                  server.PushEvent(devsim::BuildAlarmMessage(1));
                  lock.lock();
                  // The predicate makes a stop that comes before this wait begins end it at once
                  // instead of sleeping the full 300 ms.
                  m_wake.wait_for(lock, 300ms, [this] { return m_stop; });
              }
          }) {}
    // Sets the flag under the lock, wakes the waiting thread and joins it, so no push reaches the
    // server after the timer is gone; the timer must therefore be destroyed before the server
    // stops.
    ~CAlarmTimer() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // Copying is deleted because the running thread holds this object's address.
    CAlarmTimer(const CAlarmTimer&) = delete;
    CAlarmTimer& operator=(const CAlarmTimer&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// Keeps every finished step's result in the order the runner reports them, for checking after the
// run.
struct Results : runner::IRunObserver {
    std::vector<runner::StepResult> steps;
    void StepFinished(const runner::StepResult& r) override { steps.push_back(r); }
};

class SavePlanTest : public WindowTest {
protected:
    // Both simulated servers take port 0, so the system picks a free port that Port() then reads
    // back into the window's settings; pushing while subscribed makes alarms reach only a
    // subscribed connection.
    void SetUp() override {
        ASSERT_TRUE(longServer.Start(0));
        ASSERT_TRUE(shortServer.Start("127.0.0.1", 0));
        longServer.SetPushWhileSubscribed(true);
        dir.Write(kAlarmFile,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config version=\"1.0\">\r\n"
                  "<subscribeInfo>\r\n<serverAddress><![CDATA[192.0.2.10:8888]]></serverAddress>"
                  "\r\n<subscribeFlag>SUBSCRIBE_ALARM</subscribeFlag>\r\n</subscribeInfo>\r\n"
                  "</config>\r\n");
        AppSettings s = Settings();
        s.ip = QStringLiteral("127.0.0.1");
        s.longPort = QString::number(longServer.Port());
        s.shortPort = QString::number(shortServer.Port());
        Open(s);
    }
    void TearDown() override {
        // The window goes first so its connections close before the servers they use are stopped.
        dlg.reset();
        longServer.Stop();
        shortServer.Stop();
    }

    bool HistoryHas(history::Kind kind, history::Connection connection) {
        history::CMessageHistory& h = dlg->History();
        for (std::size_t i = 0; i < h.Count(); ++i) {
            const auto row = h.Row(i);
            // Row can come back empty, so it is checked before its kind and connection are read.
            if (row && row->kind == kind && row->connection == connection) return true;
        }
        return false;
    }

    runner::RunSummary RunPlan(const plan::Plan& p, Results& results) {
        // The catalogue is built from the same test directory the window reads, so the plan's
        // interface names resolve to the same request files.
        CCatalogue catalogue(dir.path(), device_defaults::kPassword);
        catalogue.RebuildCatalogue(kLinkShort);
        runner::RunOptions options;
        options.device.address = "127.0.0.1";
        options.device.shortPort = std::to_string(shortServer.Port());
        options.device.longPort = std::to_string(longServer.Port());
        options.device.replyTimeout = 5000ms;
        // Both anchors are taken at the same moment, tying the run's steady clock to wall-clock
        // time.
        options.steadyAnchor = runner::Clock::now();
        options.wallAnchor = std::chrono::system_clock::now();
        runner::CPlanRun run({p}, options, catalogue, &results);
        // An empty CheckNames result means every step's interface was found in the catalogue.
        EXPECT_TRUE(run.CheckNames().empty());
        runner::CBlockingDriver driver(options.device, dir / "run");
        return driver.Run(run);
    }

    devsim::CLongPortServer longServer;
    devsim::CShortPortServer shortServer;
};

TEST_F(SavePlanTest, ASequenceByHandSavedAsAPlanRunsGreen) {
    // Declared first in the test so alarms keep coming for the whole test and stop before TearDown
    // stops the long server.
    CAlarmTimer alarms(longServer);
    // Subscribe on the long connection and wait for an alarm.
    ChooseModule("Subscribe");
    ClickRow("SUBSCRIBE_AlarmStatus_test");
    ClickButton("longSendButton");
    // The subscribe step is only done once a pushed alarm on the long connection is in the
    // history; without it the saved plan would have no pushed message to expect.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return HistoryHas(history::Kind::Pushed, history::Connection::Long); }, 10000));
    // Then a short Get.
    ClickRadio("shortRadio");
    ChooseModule("System");
    ClickRow("GetDeviceInfo");
    ClickButton("shortSendButton");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return HistoryHas(history::Kind::Reply, history::Connection::Short); }, 10000));

    CHistoryPane* pane = dlg->HistoryPane();
    // Refresh brings the pane's table up to date with the history before every row is selected.
    pane->Refresh();
    pane->Table()->selectAll();
    const QString file = QString::fromStdString(dir / "morning.plan");
    // The test seam answers the save dialog with this file instead of asking.
    seam.nextSaveFile = file;
    QSignalSpy saved(dlg.get(), &CZarn_DidUvozDlg::planSaved);
    Click(Button("saveAsPlanButton"));
    // On failure the window's last message box text is shown, which usually says why nothing was
    // saved.
    ASSERT_EQ(saved.count(), 1) << (seam.messages.empty() ? "" : seam.messages.back());
    EXPECT_EQ(saved.at(0).at(0).toString(), file);
    EXPECT_TRUE(seam.messages.empty());

    const std::string text = TestDir::Read(file.toStdString());
    // The device password must not appear anywhere in the saved plan text.
    EXPECT_EQ(text.find(device_defaults::kPassword), std::string::npos) << text;
    auto loaded = plan::LoadPlanFile(file.toStdString());
    ASSERT_TRUE(loaded) << plan::PlanErrorMessage(loaded.error()) << "\n" << text;
    const plan::Plan& p = loaded.value();
    // The plan takes its name from the file name without its extension: "morning.plan" gives
    // "morning".
    EXPECT_EQ(p.name, "morning");
    ASSERT_EQ(p.steps.size(), 2u) << text;
    EXPECT_EQ(p.steps[0].action, plan::StepAction::LongSubscribe);
    ASSERT_FALSE(p.steps[0].pushed.empty()) << text;
    // The pushed alarm seen while subscribed is kept in the subscribe step as a message the run
    // expects.
    EXPECT_EQ(p.steps[0].pushed[0].path, "/SendAlarmStatus");
    EXPECT_EQ(p.steps[1].action, plan::StepAction::Short);
    EXPECT_EQ(p.steps[1].interface, "GetDeviceInfo");

    Results results;
    const runner::RunSummary summary = RunPlan(p, results);
    ASSERT_EQ(results.steps.size(), 2u);
    for (const runner::StepResult& r : results.steps)
        EXPECT_EQ(r.verdict, runner::Verdict::Pass)
            << r.step << ": " << (r.failures.empty() ? std::string() : r.failures[0]) << "\n"
            << text;
    EXPECT_EQ(summary.exit, 0);

    // The saved plan waits in the window's panel and runs green there too.
    ASSERT_EQ(dlg->Plans().PlanPath(), file.toStdString());
    // Waits for the run button to be laid out with a height before it is clicked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Button("planRunButton")->height() > 0; }));
    Click(Button("planRunButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->Plans().IsRunning(); }, 30000));
    ASSERT_EQ(dlg->Plans().Steps().size(), 2u);
    for (const PlanStepView& step : dlg->Plans().Steps())
        EXPECT_EQ(std::string(StepStateName(step.state)), "pass") << step.failure;
}

TEST_F(SavePlanTest, ASelectionWithoutRequestsSaysSoAndACancelWritesNothing) {
    dlg->History().Append([] {
        history::HistoryRecord note;
        note.kind = history::Kind::Note;
        note.note = "Connected";
        return note;
    }());
    CHistoryPane* pane = dlg->HistoryPane();
    pane->Refresh();
    pane->Table()->selectAll();
    // Unlike the first test, this spies on the pane's own planSaved signal, the one
    // SaveSelectionAsPlan would emit.
    QSignalSpy saved(pane, &CHistoryPane::planSaved);
    seam.nextSaveFile = QString::fromStdString(dir / "never.plan");
    // The File menu's item is the pane's action.
    auto* action = Find<QAction>("saveAsPlanAction");
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(Find<QMenu>("fileMenu")->actions().contains(action));
    EXPECT_EQ(action->text(), QStringLiteral("Save as plan..."));
    EXPECT_EQ(Button("saveAsPlanButton")->accessibleName(), QStringLiteral("Save as plan..."));
    // With only a note selected, the action gives one message saying there is no request, and no
    // dialog is needed.
    action->trigger();
    ASSERT_EQ(seam.messages.size(), 1u);
    EXPECT_NE(seam.messages[0].find("no request"), std::string::npos) << seam.messages[0];

    // A request, but the file dialog is cancelled.
    dlg->History().Append([] {
        history::HistoryRecord request;
        request.direction = history::Direction::Sent;
        request.connection = history::Connection::Short;
        request.kind = history::Kind::Request;
        request.path = "/GetDeviceInfo";
        return request;
    }());
    pane->Refresh();
    pane->Table()->selectAll();
    // An empty next file stands for a cancelled save dialog.
    seam.nextSaveFile.clear();
    EXPECT_FALSE(pane->SaveSelectionAsPlan());
    EXPECT_EQ(saved.count(), 0);
    // The cancel must leave the file unwritten as well as emit no signal.
    EXPECT_FALSE(std::filesystem::exists(dir / "never.plan"));
}

}  // namespace
