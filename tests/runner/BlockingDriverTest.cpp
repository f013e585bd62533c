// The command line's driver against the simulator's ports on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "devicesim/LongPortServer.h"
#include "devicesim/ShortPortServer.h"
#include "devicesim/SmartEventBuilder.h"
#include "runner/BlockingDriver.h"
#include "tests/TestDir.h"

namespace {

using namespace std::chrono_literals;
using runner::Verdict;

// Observer that keeps every finished step and every history record in arrival order, so a test can
// inspect them after Run returns; onStepStarted lets a test act at the moment a step begins.
struct Recorder : runner::IRunObserver {
    std::vector<runner::StepResult> results;
    std::vector<history::HistoryRecord> records;
    // The text argument is ignored; only the record is kept, and the alarm test scans these
    // records for one of kind Pushed.
    void Message(const history::HistoryRecord& record, const std::string&) override {
        records.push_back(record);
    }
    void StepFinished(const runner::StepResult& r) override { results.push_back(r); }
    // Calls the hook only when a test has set one; the default empty function is skipped, so tests
    // that never set it are unaffected.
    void StepStarted(const runner::PlanRunInfo&, int, const std::string&) override {
        if (onStepStarted) onStepStarted();
    }
    std::function<void()> onStepStarted;
};

// Builds an assertion that the reply status equals the given number, with the expected value held
// as text, e.g. 200 becomes "200".
plan::Assertion StatusIs(int status) {
    plan::Assertion a;
    a.text = "expect status == " + std::to_string(status);
    a.subject = plan::Subject::Status;
    a.compare = plan::Compare::Equal;
    a.expected = std::to_string(status);
    return a;
}

plan::Step MakeStep(const std::string& name, plan::StepAction action, const std::string& what) {
    plan::Step s;
    s.name = name;
    s.place = {"d.plan", 1};
    s.action = action;
    s.interface = what;
    return s;
}

class BlockingDriverTest : public ::testing::Test {
protected:
    // ASSERT_TRUE here aborts the test before Run if either simulator cannot start. The XML
    // written under protocol_long/Subscribe is what lets the catalogue rebuilt in Run know the
    // SetSubscribe subscription used by the alarm test.
    void SetUp() override {
        ASSERT_TRUE(shortServer.Start());
        ASSERT_TRUE(longServer.Start(0));
        dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config version=\"1.0\">\r\n"
                  "<subscribeInfo>\r\n<serverAddress><![CDATA[http://192.0.2.9/subs/1]]>"
                  "</serverAddress>\r\n</subscribeInfo>\r\n</config>\r\n");
    }
    // Both servers are stopped after each test, including one whose body failed an assertion.
    void TearDown() override {
        shortServer.Stop();
        longServer.Stop();
    }

    // Builds a fresh catalogue and a single-plan run aimed at the two simulator ports, then drives
    // it to the end on this thread; the five second reply timeout bounds each wait, so a lost
    // reply fails the test rather than hanging it.
    runner::RunSummary Run(std::vector<plan::Step> steps) {
        CCatalogue catalogue(dir.path(), device_defaults::kPassword);
        catalogue.RebuildCatalogue(kLinkShort);
        runner::RunOptions options;
        options.device.address = "127.0.0.1";
        options.device.shortPort = std::to_string(shortServer.Port());
        options.device.longPort = std::to_string(longServer.Port());
        options.device.replyTimeout = 5000ms;
        options.steadyAnchor = runner::Clock::now();
        options.wallAnchor = std::chrono::system_clock::now();
        plan::Plan p;
        p.name = "driver";
        p.steps = std::move(steps);
        runner::CPlanRun run({p}, options, catalogue, &recorder);
        // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function returning a
        // value; an unknown name is reported and the run still goes ahead.
        EXPECT_TRUE(run.CheckNames().empty());
        runner::CBlockingDriver driver(options.device, dir.path());
        return driver.Run(run);
    }

    TestDir dir;
    devsim::CShortPortServer shortServer;
    devsim::CLongPortServer longServer;
    Recorder recorder;
};

TEST_F(BlockingDriverTest, ShortAndPairStepsJudgeTheirReplies) {
    plan::Step get = MakeStep("info", plan::StepAction::Short, "GetDeviceInfo");
    get.assertions.push_back(StatusIs(200));
    plan::Step pair = MakeStep("date", plan::StepAction::Pair, "GetDateAndTime");
    pair.module = "System";
    pair.assertions.push_back(StatusIs(200));
    const runner::RunSummary summary = Run({get, pair});
    ASSERT_EQ(recorder.results.size(), 2u);
    for (const auto& r : recorder.results)
        EXPECT_EQ(r.verdict, Verdict::Pass)
            << r.step << ": " << (r.failures.empty() ? "" : r.failures[0]);
    EXPECT_EQ(summary.exit, 0);
    // The pair step sent the Get, then the Set it offered.
    EXPECT_EQ(shortServer.RequestCount(), 3u);
    const auto last = shortServer.LastRequest();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->path, "/SetDateAndTime");
    // The request excerpt kept for the pair step names the Set, not only the Get.
    EXPECT_NE(recorder.results[1].request.find("SetDateAndTime"), std::string::npos);
}

TEST_F(BlockingDriverTest, SubscriptionThenAPushedAlarm) {
    plan::Step subscribe = MakeStep("subscribe", plan::StepAction::LongSubscribe, "SetSubscribe");
    subscribe.assertions.push_back(StatusIs(200));
    plan::Step alarm = MakeStep("alarm", plan::StepAction::None, "");
    plan::PushedExpectation e;
    e.text = "expect pushed path /SendAlarmStatus within 10 s";
    e.path = "/SendAlarmStatus";
    e.within = 10000ms;
    alarm.pushed.push_back(e);

    // The device pushes once the subscription is in.
    std::thread device([this] {
        // Pushes only after the long port has seen the subscription request, waiting at most ten
        // seconds; if none comes, nothing is pushed and the alarm step fails on its own ten second
        // window.
        if (longServer.WaitForRequests(1, 10000)) longServer.Push(devsim::BuildAlarmMessage(1));
    });
    const runner::RunSummary summary = Run({subscribe, alarm});
    // Joined before any check, so the thread has finished touching longServer.
    device.join();
    ASSERT_EQ(recorder.results.size(), 2u);
    EXPECT_EQ(recorder.results[0].verdict, Verdict::Pass);
    EXPECT_EQ(recorder.results[1].verdict, Verdict::Pass)
        << (recorder.results[1].failures.empty() ? "" : recorder.results[1].failures[0]);
    EXPECT_EQ(summary.exit, 0);
    // rfind with position 0 checks only for a prefix: the first request on the long port starts
    // with the subscription's request line.
    EXPECT_EQ(longServer.Requests().at(0).rfind("POST /SetSubscribe ", 0), 0u);
    bool sawPushed = false;
    for (const auto& r : recorder.records) sawPushed |= r.kind == history::Kind::Pushed;
    EXPECT_TRUE(sawPushed);
    // The driver was given dir.path(), and after a run with a long connection this log there is
    // expected to be non-empty.
    EXPECT_FALSE(TestDir::Read(dir / "ApiLog.txt").empty());
}

// The wakeup's descriptor is handed to the driver and signalled from StepStarted, so the hour-long
// wait is cut short: the waiting step errs, the step after it is skipped, and the run ends with
// exit 130.
TEST_F(BlockingDriverTest, StopFdEndsTheRunWithinAWait) {
    platform::CWakeup stop;
    plan::Step wait = MakeStep("long wait", plan::StepAction::Wait, "");
    wait.wait = std::chrono::hours(1);
    CCatalogue catalogue(dir.path(), device_defaults::kPassword);
    catalogue.RebuildCatalogue(kLinkShort);
    plan::Plan p;
    p.name = "stop";
    p.steps = {wait, MakeStep("after", plan::StepAction::None, "")};
    runner::RunOptions options;
    // Default options name no device; nothing here needs one, since the stop comes before any step
    // that would send.
    runner::CPlanRun run({p}, options, catalogue, &recorder);
    runner::CBlockingDriver driver(options.device, dir.path(), stop.Fd());
    // The stop comes once the wait has begun, as a Ctrl-C would.
    recorder.onStepStarted = [&stop] { stop.Signal(); };
    const runner::RunSummary summary = driver.Run(run);
    ASSERT_EQ(recorder.results.size(), 2u);
    EXPECT_EQ(recorder.results[0].verdict, Verdict::Error);
    EXPECT_EQ(recorder.results[1].verdict, Verdict::Skip);
    EXPECT_EQ(summary.exit, 130);
}

// A cancel flag raised while a reply is delayed ends that exchange at once, as a stop, and the
// steps after it are skipped.
TEST_F(BlockingDriverTest, CancelFlagEndsAnExchangeUnderWay) {
    // The reply to GetDeviceInfo is held for an hour and the reply timeout is also an hour, so
    // only the cancel flag can end the exchange within the test.
    shortServer.SetPathDelay("GetDeviceInfo", std::chrono::hours(1));
    plan::Step slow = MakeStep("slow", plan::StepAction::Short, "GetDeviceInfo");
    slow.assertions.push_back(StatusIs(200));
    std::atomic<bool> cancel{false};
    std::thread user([&] {
        // Raises the flag only once the server has seen the request, so the cancel lands while the
        // exchange is under way.
        if (shortServer.WaitForRequests(1, 10000ms)) cancel = true;
    });
    CCatalogue catalogue(dir.path(), device_defaults::kPassword);
    catalogue.RebuildCatalogue(kLinkShort);
    runner::RunOptions options;
    options.device.address = "127.0.0.1";
    options.device.shortPort = std::to_string(shortServer.Port());
    options.device.replyTimeout = std::chrono::hours(1);
    plan::Plan p;
    p.name = "cancel";
    p.steps = {slow, MakeStep("after", plan::StepAction::None, "")};
    runner::CPlanRun run({p}, options, catalogue, &recorder);
    runner::CBlockingDriver driver(options.device, dir.path());
    // The driver keeps a pointer to cancel, which lives on this stack until after Run returns and
    // the thread is joined.
    driver.SetCancelFlag(&cancel);
    const runner::RunSummary summary = driver.Run(run);
    user.join();
    ASSERT_EQ(recorder.results.size(), 2u);
    EXPECT_EQ(recorder.results[0].verdict, Verdict::Error);
    EXPECT_EQ(recorder.results[0].error, runner::ErrorKind::Stopped);
    EXPECT_EQ(recorder.results[0].failures, std::vector<std::string>{"Cancelled"});
    EXPECT_EQ(recorder.results[1].verdict, Verdict::Skip);
    EXPECT_EQ(summary.exit, 130);
}

}  // namespace
