// The window's plan runs without a window: against the simulated device on loopback, what a run
// may start with and where the saved reports go.
#include <QTest>
#include <gtest/gtest.h>

#include "control/PlanSession.h"
#include "devicesim/ShortPortServer.h"
#include "tests/TestDir.h"

namespace {

// The members are built in declaration order, so dir exists before the history files and the
// session that use its paths; the server is started afresh for each test and stopped after it.
class PlanSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    void TearDown() override { server.Stop(); }

    runner::DeviceSettings Device() const {
        runner::DeviceSettings d;
        d.address = "127.0.0.1";
        d.shortPort = std::to_string(server.Port());
        d.longPort = "1";
        return d;
    }
    // Start returns an empty optional when the run began and a message when it refused, so a
    // refusal also makes Run false; qWaitFor keeps processing events while it waits, which lets
    // the session's queued updates arrive, and gives up after 20 seconds.
    bool Run(bool failedOnly) {
        if (session.Start(Device(), failedOnly)) return false;
        return QTest::qWaitFor([&] { return !session.IsRunning(); }, 20000);
    }

    TestDir dir;
    devsim::CShortPortServer server;
    history::CMessageHistory history{dir / "ApiLog.txt", dir / "ApiSpool.bin"};
    CPlanSession session{history, dir.path()};
};

}  // namespace

TEST_F(PlanSessionTest, StartsOnlyWithSomethingToRun) {
    // Before any Open there is nothing to run, so Start refuses with this message and nothing
    // reaches the server.
    EXPECT_EQ(session.Start(Device(), false), std::optional<std::string>("Open a plan first"));
    dir.Write("ok.plan", "step one\nshort System/GetDeviceInfo\nexpect status == 200\n");
    ASSERT_TRUE(session.Open(dir / "ok.plan"));
    // Reports is false before a run, so there is nothing yet to save.
    EXPECT_FALSE(session.Reports());
    ASSERT_TRUE(Run(false));
    // rfind with position 0 is a prefix test: the counts must lead the summary, and the elapsed
    // time after "in " is left unchecked.
    EXPECT_EQ(session.SummaryText().rfind("1 passed, 0 failed, 0 errors, 0 skipped in ", 0), 0u)
        << session.SummaryText();
    // Asking for failed steps only after a clean run is refused, and the request count of 1 shows
    // that the refusal sent nothing.
    EXPECT_EQ(session.Start(Device(), true),
              std::optional<std::string>("No step failed in the last run"));
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(PlanSessionTest, UnknownInterfaceIsSaidAndNothingIsSent) {
    dir.Write("bad.plan", "step one\nshort System/NoSuchThing\n");
    ASSERT_TRUE(session.Open(dir / "bad.plan"));
    std::vector<QString> problems;
    QObject::connect(&session, &CPlanSession::problem,
                     [&](const QString& text) { problems.push_back(text); });
    ASSERT_TRUE(Run(false));
    ASSERT_EQ(problems.size(), 1u);
    // The problem is prefixed with the plan's path and a line number, so the text can point back
    // into the plan file.
    EXPECT_TRUE(problems[0].startsWith(QString::fromStdString(dir / "bad.plan:1: ")))
        << problems[0].toStdString();
    // The step with the unknown interface is marked Skip, and the run yields no reports.
    EXPECT_EQ(session.Steps().at(0).state, StepState::Skip);
    EXPECT_FALSE(session.Reports());
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(PlanSessionTest, ReportsAreSavedEachUnderItsOwnEnding) {
    dir.Write("ok.plan", "step one\nshort System/GetDeviceInfo\n");
    ASSERT_TRUE(session.Open(dir / "ok.plan"));
    ASSERT_TRUE(Run(false));
    // Whatever ending the name chosen has, no report overwrites another.
    for (const char* chosen : {"out.xml", "out", "out.tap"}) {
        SCOPED_TRACE(chosen);
        // Each chosen name, with or without an ending, yields the same three files, so each pass
        // overwrites the previous pass's files.
        const auto saved = session.SaveReports(dir / chosen);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(saved.value(),
                  (std::vector<std::string>{dir / "out.xml", dir / "out.tap", dir / "out.jsonl"}));
        EXPECT_NE(TestDir::Read(dir / "out.xml").find("<testsuite"), std::string::npos);
        EXPECT_EQ(TestDir::Read(dir / "out.tap").rfind("TAP version 13", 0), 0u);
    }
    // A folder that does not exist makes the save fail, and the error names that folder.
    const auto refused = session.SaveReports(dir / "no-such-folder/out.xml");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("no-such-folder"), std::string::npos);
}
