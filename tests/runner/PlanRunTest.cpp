// The run's state machine driven by hand: every action answered with made-up results and times,
// no sockets and no clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/Base64.h"
#include "longconn/ReceiveSink.h"
#include "request/RequestText.h"
#include "runner/PlanRun.h"
#include "tests/TestDir.h"

namespace {

using namespace std::chrono_literals;
using runner::Action;
using runner::Clock;
using runner::CPlanRun;
using runner::Verdict;

// Every time in these tests is an offset in milliseconds from kT0, which Start also uses as the
// run's steady anchor; negative offsets are allowed, e.g. At(-5) is five milliseconds before a
// send made at 0.
const Clock::time_point kT0 = Clock::time_point{} + 1000s;
Clock::time_point At(long ms) { return kT0 + std::chrono::milliseconds(ms); }

// Observer that keeps results, message texts, the plans announced at the start and the final
// summary; finished is set once RunFinished is called.
struct Recorder : runner::IRunObserver {
    std::vector<runner::StepResult> results;
    std::vector<std::string> texts;
    std::vector<runner::PlanRunInfo> announced;
    runner::RunSummary summary;
    bool finished = false;
    // Overwritten by each call; the repeat cases expect one entry per repetition, e.g. two for
    // repeat 2.
    void RunStarting(const std::vector<runner::PlanRunInfo>& plans) override { announced = plans; }
    void Message(const history::HistoryRecord&, const std::string& text) override {
        texts.push_back(text);
    }
    void StepFinished(const runner::StepResult& r) override { results.push_back(r); }
    void RunFinished(const runner::RunSummary& s) override {
        summary = s;
        finished = true;
    }
};

// With the default action a step sends nothing, so it is judged only on its assertions and pushed
// expectations; with neither it passes.
plan::Step MakeStep(const std::string& name, plan::StepAction action = plan::StepAction::None) {
    plan::Step s;
    s.name = name;
    s.place = {"t.plan", 1};
    s.action = action;
    return s;
}

plan::Assertion StatusIs(const std::string& value) {
    plan::Assertion a;
    a.text = "expect status == " + value;
    a.subject = plan::Subject::Status;
    a.compare = plan::Compare::Equal;
    a.expected = value;
    return a;
}

// The text only labels the expectation in messages; path, count, within and none decide the
// judging.
plan::PushedExpectation PushedOn(const std::string& path, long count, long withinMs,
                                 bool none = false) {
    plan::PushedExpectation e;
    e.text = std::string(none ? "expect no pushed" : "expect pushed") + " path " + path;
    e.path = path;
    e.count = count;
    e.none = none;
    e.within = std::chrono::milliseconds(withinMs);
    return e;
}

// The Content-Length of 999 does not match the body on purpose: the run rewrites it to the body's
// true byte count after templates are expanded, as the first test checks.
plan::Step LongInline(const std::string& name, const std::string& body = "<a/>") {
    plan::Step s = MakeStep(name, plan::StepAction::LongInline);
    s.inlineRequest = "POST /Sub HTTP/1.1\r\nContent-Length: 999\r\n\r\n" + body;
    s.assertions.push_back(StatusIs("200"));
    return s;
}

// A long-connection reply framed as the receiver would hand it over: bodyOffset marks where the
// headers end, and the default body "<ok/>" gives a contentLength of 5.
FramedMessage Reply(int status = 200, const std::string& body = "<ok/>") {
    FramedMessage m;
    m.kind = FramedMessage::Reply;
    m.bytes = "HTTP/1.1 " + std::to_string(status) +
              " OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    m.bodyOffset = m.bytes.size();
    m.bytes += body;
    m.contentLength = body.size();
    return m;
}

// A device-initiated POST on path whose body is bodyBytes bytes of 'x', used to simulate pushed
// events of a chosen size.
FramedMessage Pushed(const std::string& path, std::size_t bodyBytes = 10) {
    FramedMessage m;
    m.kind = FramedMessage::Pushed;
    const std::string body(bodyBytes, 'x');
    m.bytes =
        "POST " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    m.bodyOffset = m.bytes.size();
    m.bytes += body;
    m.contentLength = body.size();
    return m;
}

// A short-port exchange that got a whole reply; the status is carried both as a number and inside
// fullReply, and bodyText holds only the body.
ExchangeResult ShortReply(long status, const std::string& body = "<ok/>") {
    ExchangeResult r;
    r.outcome = ExchangeOutcome::Replied;
    r.status = status;
    r.fullReply = "HTTP/1.1 " + std::to_string(status) +
                  " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    r.bodyText = body;
    return r;
}

class PlanRunTest : public ::testing::Test {
protected:
    // dir is declared before catalogue, so it is built first and its path is valid when the
    // catalogue is constructed.
    PlanRunTest() : catalogue(dir.path(), "secret-pw") { catalogue.RebuildCatalogue(kLinkShort); }

    // Replaces any earlier run via emplace, so one test can start several runs; each of the plans
    // gets its own copy of the same steps, named t0, t1 and so on, and the anchor is kT0 so that
    // At offsets line up with the run's clock.
    CPlanRun& Start(std::vector<plan::Step> steps, runner::RunOptions options = {}, int plans = 1) {
        options.device.password = "secret-pw";
        options.device.user = "admin";
        options.steadyAnchor = kT0;
        std::vector<plan::Plan> list;
        for (int i = 0; i < plans; ++i) {
            plan::Plan p;
            p.file = "t" + std::to_string(i) + ".plan";
            p.name = "t" + std::to_string(i);
            p.steps = steps;
            list.push_back(std::move(p));
        }
        run.emplace(std::move(list), std::move(options), catalogue, &recorder);
        return *run;
    }

    // Connects when asked and says that what it sent went out; returns the bytes sent.
    std::string SendLong(long ms) {
        // A Connect is answered as a success and Next is asked again; a connection already open
        // goes straight to Send.
        Action a = run->Next(At(ms));
        if (a.type == Action::Type::Connect) {
            run->ConnectDone(At(ms), true, {});
            a = run->Next(At(ms));
        }
        EXPECT_EQ(a.type, Action::Type::Send);
        run->SendDone(At(ms), true, {});
        return a.bytes;
    }

    // Answers every action in the simplest way until the run ends; waits jump to their time.
    void RunOut(long fromMs) {
        long now = fromMs;
        for (int guard = 0; guard < 1000; ++guard) {
            const Action a = run->Next(At(now));
            switch (a.type) {
            case Action::Type::Finished: return;
            case Action::Type::Wait:
                ASSERT_TRUE(a.until.has_value());
                // Turns the deadline back into an offset, e.g. kT0 + 5040 ms gives now = 5040.
                now = static_cast<long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(*a.until - kT0).count());
                break;
            case Action::Type::Disconnect: run->DisconnectDone(At(now)); break;
            case Action::Type::Connect: run->ConnectDone(At(now), true, {}); break;
            case Action::Type::Send: run->SendDone(At(now), true, {}); break;
            case Action::Type::Exchange: run->ExchangeDone(At(now), ShortReply(200)); break;
            }
        }
        FAIL() << "the run did not end";
    }

    TestDir dir;
    CCatalogue catalogue;
    Recorder recorder;
    std::optional<CPlanRun> run;
};

TEST_F(PlanRunTest, LongReplyIsTheFirstResponseAfterTheSendStarted) {
    struct Case {
        const char* name;
        std::vector<std::pair<long, int>> replies;  // arrival ms, status
        Verdict verdict;
        runner::ErrorKind error;
    };
    // The send is at 0. In the first case the 500 at -5 predates the send and is ignored, so the
    // 200 at 40 passes. In the second the 404 at 30 is taken even though a 200 follows. In the
    // third only the early reply exists, so RunOut jumps to the two second timeout.
    const Case cases[] = {
        {"late reply of an earlier request is not taken",
         {{-5, 500}, {40, 200}},
         Verdict::Pass,
         runner::ErrorKind::None},
        {"the first after the send counts",
         {{30, 404}, {40, 200}},
         Verdict::Fail,
         runner::ErrorKind::None},
        {"none within the timeout", {{-5, 200}}, Verdict::Error, runner::ErrorKind::NoWholeReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the recorder and, through Start, the run are replaced for each case, so results
        // from earlier cases do not leak.
        recorder = Recorder();
        runner::RunOptions options;
        options.device.replyTimeout = 2000ms;
        Start({LongInline("subscribe", "{{address}}")}, options);
        const std::string sent = SendLong(0);
        // The body grew from its template: the header says its true length.
        const std::string address = device_defaults::kAddress;
        // The expanded body is device_defaults::kAddress, so the header must give its length, not
        // the 999 written in the template.
        EXPECT_NE(
            sent.find("Content-Length: " + std::to_string(address.size()) + "\r\n\r\n" + address),
            std::string::npos)
            << sent;
        for (const auto& [ms, status] : c.replies) run->LongMessage(At(ms), Reply(status));
        RunOut(50);
        ASSERT_EQ(recorder.results.size(), 1u);
        EXPECT_EQ(recorder.results[0].verdict, c.verdict);
        EXPECT_EQ(recorder.results[0].error, c.error);
    }
}

// The header name matches in any case and the value is rewritten as ": " plus the byte count after
// the blank line, e.g. "abcd" gives 4; bare LF line endings work too, and "Content-Length:9" gains
// the space.
TEST_F(PlanRunTest, ContentLengthIsTheExpandedBodysByteCount) {
    EXPECT_EQ(runner::FixContentLength("POST / HTTP/1.1\r\ncontent-length: 1\r\nX: y\r\n\r\nabcd"),
              "POST / HTTP/1.1\r\ncontent-length: 4\r\nX: y\r\n\r\nabcd");
    EXPECT_EQ(runner::FixContentLength("POST / HTTP/1.1\nContent-Length:9\n\nab"),
              "POST / HTTP/1.1\nContent-Length: 2\n\nab");
    // No such line: nothing is added.
    EXPECT_EQ(runner::FixContentLength("POST / HTTP/1.1\r\n\r\nab"), "POST / HTTP/1.1\r\n\r\nab");
}

TEST_F(PlanRunTest, PushedCountsClaimsAndSilence) {
    plan::Step subscribe = LongInline("subscribe");
    plan::Step two = MakeStep("two alarms");
    two.pushed.push_back(PushedOn("/Alarm", 2, 5000));
    plan::Step again = MakeStep("one more");
    again.pushed.push_back(PushedOn("/Alarm", 1, 1000));
    plan::Step unsubscribe = LongInline("unsubscribe");
    plan::Step quiet = MakeStep("quiet");
    quiet.pushed.push_back(PushedOn("/Alarm", 1, 3000, true));
    Start({subscribe, two, again, unsubscribe, quiet});

    // The subscription is sent at 0 and passes on the reply at 10; the /Other push at 20 matches
    // nothing and the /Alarm at 30 is the first of the two wanted.
    SendLong(0);
    run->LongMessage(At(10), Reply());
    run->LongMessage(At(20), Pushed("/Other"));
    run->LongMessage(At(30), Pushed("/Alarm"));
    // One of two so far: the step waits for the rest until its time is up.
    Action a = run->Next(At(40));
    ASSERT_EQ(a.type, Action::Type::Wait);
    ASSERT_TRUE(a.until);
    // The window starts when the step starts, here at 40 when Next is first called after the
    // reply, so the deadline is 40 + 5000 = 5040.
    EXPECT_EQ(*a.until, At(40 + 5000));
    run->LongMessage(At(100), Pushed("/Alarm"));
    // Passed at once; "one more" sees both alarms claimed and nothing new within its second.
    a = run->Next(At(100));
    ASSERT_EQ(a.type, Action::Type::Wait);
    EXPECT_EQ(*a.until, At(1100));
    ASSERT_EQ(recorder.results.size(), 2u);
    EXPECT_EQ(recorder.results[1].verdict, Verdict::Pass);
    EXPECT_EQ(recorder.results[1].pushed.size(), 2u);
    // At 1100 "one more" fails and reports 0 of 1, and the same call already returns the
    // unsubscribe's Send.
    a = run->Next(At(1100));
    ASSERT_EQ(recorder.results.size(), 3u);
    EXPECT_EQ(recorder.results[2].verdict, Verdict::Fail);
    ASSERT_EQ(recorder.results[2].failures.size(), 1u);
    EXPECT_NE(recorder.results[2].failures[0].find("0 of 1"), std::string::npos);

    // The unsubscribe; an alarm already on its way before the reply is no breach of silence.
    ASSERT_EQ(a.type, Action::Type::Send);
    run->SendDone(At(1100), true, {});
    // This alarm arrives before the unsubscribe's reply, while that step is still running, so the
    // quiet step that starts at 1110 does not count it.
    run->LongMessage(At(1105), Pushed("/Alarm"));
    run->LongMessage(At(1110), Reply());
    a = run->Next(At(1110));
    ASSERT_EQ(recorder.results.size(), 4u);
    EXPECT_EQ(recorder.results[3].verdict, Verdict::Pass);
    // "no pushed" waits its whole time.
    ASSERT_EQ(a.type, Action::Type::Wait);
    EXPECT_EQ(*a.until, At(1110 + 3000));
    // A push on another path does not break silence, and the step keeps waiting.
    run->LongMessage(At(2000), Pushed("/Other"));
    EXPECT_EQ(run->Next(At(2000)).type, Action::Type::Wait);
    // A matching push inside the window fails "no pushed" at once, before its deadline of 4110.
    run->LongMessage(At(2500), Pushed("/Alarm"));
    // Failed at once; the run ends by closing the connection it opened.
    a = run->Next(At(2500));
    EXPECT_EQ(a.type, Action::Type::Disconnect);
    run->DisconnectDone(At(2500));
    ASSERT_EQ(recorder.results.size(), 5u);
    EXPECT_EQ(recorder.results[4].verdict, Verdict::Fail);
    EXPECT_NE(recorder.results[4].failures[0].find("/Alarm"), std::string::npos);
    RunOut(2500);
    // Every step ended Pass or Fail with no error, and a run with failures exits with 10.
    EXPECT_EQ(recorder.summary.exit, 10);
}

// With only a non-matching push inside the window, the step waits its whole 3000 ms and then
// passes.
TEST_F(PlanRunTest, SilenceHoldsWhenNothingMatchingCame) {
    plan::Step quiet = MakeStep("quiet");
    quiet.pushed.push_back(PushedOn("/Alarm", 1, 3000, true));
    Start({quiet});
    EXPECT_EQ(run->Next(At(0)).type, Action::Type::Wait);
    run->LongMessage(At(2999), Pushed("/Other"));
    EXPECT_EQ(run->Next(At(2999)).type, Action::Type::Wait);
    RunOut(3000);
    ASSERT_EQ(recorder.results.size(), 1u);
    EXPECT_EQ(recorder.results[0].verdict, Verdict::Pass);
    EXPECT_EQ(recorder.summary.exit, 0);
}

// Pushes kPushedKept + 500 messages of 100 KiB each; only kPushedKept are held afterwards. A null
// observer is accepted here.
TEST_F(PlanRunTest, PushedMemoryStaysBounded) {
    runner::RunOptions options;
    options.steadyAnchor = kT0;
    plan::Plan p;
    p.steps = {MakeStep("idle")};
    run.emplace(std::vector<plan::Plan>{p}, options, catalogue, nullptr);
    for (std::size_t i = 0; i < CPlanRun::kPushedKept + 500; ++i)
        run->LongMessage(At(static_cast<long>(i)), Pushed("/Alarm", 100 * 1024));
    EXPECT_EQ(run->PushedHeld(), CPlanRun::kPushedKept);
}

// The push matches at 10 with a body one byte over kSmartEventThreshold, but no result is reported
// until SmartEventPictures gives two paths, which meets "pictures >= 2".
TEST_F(PlanRunTest, SmartEventWaitsForItsPictures) {
    plan::Step event = MakeStep("event");
    plan::PushedExpectation e = PushedOn("/Smart", 1, 5000);
    e.kind = plan::PushedKind::SmartEvent;
    event.pushed.push_back(e);
    plan::PictureExpectation pictures;
    pictures.text = "expect pictures >= 2";
    pictures.compare = plan::Compare::GreaterEqual;
    pictures.count = 2;
    event.pictures.push_back(pictures);
    Start({event});
    EXPECT_EQ(run->Next(At(0)).type, Action::Type::Wait);
    run->LongMessage(At(10), Pushed("/Smart", kSmartEventThreshold + 1));
    // Matched, but its pictures are not known yet.
    EXPECT_EQ(run->Next(At(10)).type, Action::Type::Wait);
    EXPECT_TRUE(recorder.results.empty());
    run->SmartEventPictures(At(12), {"/p/a.jpg", "/p/b.jpg"});
    RunOut(12);
    ASSERT_EQ(recorder.results.size(), 1u);
    EXPECT_EQ(recorder.results[0].verdict, Verdict::Pass) << recorder.results[0].failures.size();
}

// A 503 at 20 fails the first attempt without reporting a result; the next try waits until 20 +
// 500 = 520, and a 200 there passes on attempt 2 of at most 3.
TEST_F(PlanRunTest, RetryRunsTheStepAgainAfterItsPause) {
    plan::Step step = MakeStep("ready", plan::StepAction::ShortInline);
    step.inlineRequest = "POST /GetDeviceInfo HTTP/1.1\r\nHost: {{address}}:{{short_port}}\r\n\r\n";
    step.assertions.push_back(StatusIs("200"));
    step.retry.attempts = 3;
    step.retry.every = 500ms;
    Start({step});
    Action a = run->Next(At(0));
    ASSERT_EQ(a.type, Action::Type::Exchange);
    run->ExchangeDone(At(20), ShortReply(503));
    a = run->Next(At(20));
    ASSERT_EQ(a.type, Action::Type::Wait);
    EXPECT_EQ(*a.until, At(520));
    EXPECT_TRUE(recorder.results.empty());
    a = run->Next(At(520));
    ASSERT_EQ(a.type, Action::Type::Exchange);
    run->ExchangeDone(At(530), ShortReply(200));
    RunOut(530);
    ASSERT_EQ(recorder.results.size(), 1u);
    EXPECT_EQ(recorder.results[0].verdict, Verdict::Pass);
    EXPECT_EQ(recorder.results[0].attempts, 2);
}

TEST_F(PlanRunTest, BailFilterAndRepeatDecideWhatRuns) {
    plan::Step failing = MakeStep("b-fails");
    failing.assertions.push_back(StatusIs("200"));  // nothing was sent: fails
    const std::vector<plan::Step> steps = {MakeStep("a-first"), failing, MakeStep("c-last")};
    struct Case {
        const char* name;
        bool bail;
        std::vector<std::string> patterns;
        int repeat;
        std::vector<Verdict> verdicts;
        bool bailed;
    };
    // all: only b fails. bail: after b fails, c and the whole second repetition are skipped.
    // filter: the patterns ignore case, so "A-*" picks a-first and "?-LAST" picks c-last. repeat:
    // only c-last runs in each of the two repetitions.
    const Case cases[] = {
        {"all", false, {}, 1, {Verdict::Pass, Verdict::Fail, Verdict::Pass}, false},
        {"bail",
         true,
         {},
         2,
         {Verdict::Pass, Verdict::Fail, Verdict::Skip, Verdict::Skip, Verdict::Skip, Verdict::Skip},
         true},
        {"filter",
         false,
         {"A-*", "?-LAST"},
         1,
         {Verdict::Pass, Verdict::Skip, Verdict::Pass},
         false},
        {"repeat",
         false,
         {"c*"},
         2,
         {Verdict::Skip, Verdict::Skip, Verdict::Pass, Verdict::Skip, Verdict::Skip, Verdict::Pass},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder = Recorder();
        runner::RunOptions options;
        options.bail = c.bail;
        options.stepPatterns = c.patterns;
        options.repeat = c.repeat;
        Start(steps, options);
        RunOut(0);
        std::vector<Verdict> verdicts;
        for (const auto& r : recorder.results) verdicts.push_back(r.verdict);
        EXPECT_EQ(verdicts, c.verdicts);
        EXPECT_EQ(recorder.summary.bailed, c.bailed);
        EXPECT_EQ(recorder.announced.size(), static_cast<std::size_t>(c.repeat));
        // Repetitions are numbered from 1, so the last result carries the repeat count.
        EXPECT_EQ(recorder.results.back().repetition, c.repeat);
    }
}

// Names that repeat or hold glob characters cannot pick steps by --step; the exact filter picks
// them by place, in every plan of the run.
TEST_F(PlanRunTest, ExactStepFilterRunsOnlyTheStepsNamed) {
    const std::vector<plan::Step> steps = {MakeStep("a*"), MakeStep("a*"), MakeStep("[b]")};
    runner::RunOptions options;
    // Each pair is a plan index and a step index: step 1 of plan 0 and steps 0 and 2 of plan 1
    // run, and the other three are skipped, as the verdicts below list in order.
    options.onlySteps = std::set<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 0}, {1, 2}};
    Start(steps, options, 2);
    RunOut(0);
    std::vector<Verdict> verdicts;
    for (const auto& r : recorder.results) verdicts.push_back(r.verdict);
    EXPECT_EQ(verdicts, (std::vector<Verdict>{Verdict::Skip, Verdict::Pass, Verdict::Skip,
                                              Verdict::Pass, Verdict::Skip, Verdict::Pass}));
}

// The request as sent carries the password, the Basic credentials and, in the reply, the Base64 of
// the password; none of these may appear in any message text or in the request and reply excerpts,
// and the password is shown masked as ********.
TEST_F(PlanRunTest, NoTextHandedOnHoldsThePassword) {
    plan::Step step = MakeStep("login", plan::StepAction::ShortInline);
    step.inlineRequest =
        "POST /Login HTTP/1.1\r\nAuthorization: {{authorization}}\r\n\r\n<pw>secret-pw</pw>";
    step.assertions.push_back(StatusIs("500"));  // fails, so the excerpts are shown
    Start({step});
    Action a = run->Next(At(0));
    ASSERT_EQ(a.type, Action::Type::Exchange);
    // The request as sent carries the credentials.
    const std::string basic = BasicCredentials("admin", "secret-pw");
    EXPECT_NE(a.exchange->requestUtf8.find(basic), std::string::npos);
    run->ExchangeDone(At(5), ShortReply(200, "echo secret-pw " + basic + " " +
                                                 EncodeBase64Text(CBase64(), "secret-pw")));
    RunOut(5);
    ASSERT_EQ(recorder.results.size(), 1u);
    const runner::StepResult& r = recorder.results[0];
    std::vector<std::string> all = recorder.texts;
    all.push_back(r.request);
    all.push_back(r.reply);
    ASSERT_GE(recorder.texts.size(), 2u);
    for (const std::string& text : all) {
        EXPECT_EQ(text.find("secret-pw"), std::string::npos) << text;
        EXPECT_EQ(text.find(basic), std::string::npos) << text;
        EXPECT_EQ(text.find(EncodeBase64Text(CBase64(), "secret-pw")), std::string::npos) << text;
    }
    EXPECT_NE(r.reply.find("echo ********"), std::string::npos) << r.reply;
}

TEST_F(PlanRunTest, ShortFailuresErrWithTheStatusOfThatFailure) {
    // Builds a result that has only its outcome set, with no status or reply.
    const auto outcome = [](ExchangeOutcome o) {
        ExchangeResult r;
        r.outcome = o;
        return r;
    };
    struct Case {
        const char* name;
        plan::StepAction action;
        const char* interface;
        ExchangeResult result;
        runner::ErrorKind error;
        int exit;
    };
    // A Pair step errs with NoPair both when its Get offers no Set and when the Get is refused;
    // each failure kind maps to its own exit code, and because bail is off the next step still
    // runs and passes.
    const Case cases[] = {
        {"a Get that offers no Set", plan::StepAction::Pair, "GetDeviceInfo", ShortReply(200),
         runner::ErrorKind::NoPair, 7},
        {"a Get refused", plan::StepAction::Pair, "GetDateAndTime", ShortReply(401),
         runner::ErrorKind::NoPair, 7},
        {"no reply", plan::StepAction::Short, "GetDeviceInfo", outcome(ExchangeOutcome::NoReply),
         runner::ErrorKind::NoWholeReply, 8},
        {"host refused", plan::StepAction::Short, "GetDeviceInfo",
         outcome(ExchangeOutcome::HostMismatch), runner::ErrorKind::HostRefused, 4},
        {"send failed", plan::StepAction::Short, "GetDeviceInfo",
         outcome(ExchangeOutcome::SendFailed), runner::ErrorKind::SendFailed, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder = Recorder();
        plan::Step step = MakeStep("s", c.action);
        step.interface = c.interface;
        Start({step, MakeStep("after")});
        ASSERT_EQ(run->Next(At(0)).type, Action::Type::Exchange);
        run->ExchangeDone(At(1), c.result);
        RunOut(1);
        ASSERT_EQ(recorder.results.size(), 2u);
        EXPECT_EQ(recorder.results[0].verdict, Verdict::Error);
        EXPECT_EQ(recorder.results[0].error, c.error);
        EXPECT_FALSE(recorder.results[0].failures.empty());
        EXPECT_EQ(recorder.results[1].verdict, Verdict::Pass);
        EXPECT_EQ(recorder.summary.exit, c.exit);
    }
}

// The unknown variable errs only its own step with a Plan error naming it, the next step still
// passes, and the run exits with 2.
TEST_F(PlanRunTest, UnknownVariableErrsNamingIt) {
    plan::Step step = MakeStep("uses", plan::StepAction::LongInline);
    step.inlineRequest = "POST /{{nope}} HTTP/1.1\r\n\r\n";
    plan::Step next = MakeStep("next");
    Start({step, next});
    RunOut(0);
    ASSERT_EQ(recorder.results.size(), 2u);
    EXPECT_EQ(recorder.results[0].verdict, Verdict::Error);
    EXPECT_EQ(recorder.results[0].error, runner::ErrorKind::Plan);
    ASSERT_FALSE(recorder.results[0].failures.empty());
    EXPECT_NE(recorder.results[0].failures[0].find("nope"), std::string::npos);
    EXPECT_EQ(recorder.results[1].verdict, Verdict::Pass);
    EXPECT_EQ(recorder.summary.exit, 2);
}

TEST_F(PlanRunTest, CapturesFeedLaterStepsAndVariablesLayer) {
    plan::Step first = MakeStep("first", plan::StepAction::ShortInline);
    first.inlineRequest = "POST /{{where}} HTTP/1.1\r\n\r\n";
    plan::Capture capture;
    capture.variable = "code";
    capture.subject = plan::Subject::Status;
    first.captures.push_back(capture);
    plan::Step second = MakeStep("second", plan::StepAction::ShortInline);
    second.inlineRequest = "POST /{{code}}/{{site}} HTTP/1.1\r\n\r\n";
    runner::RunOptions options;
    options.variables = {{"where", "fromEnv"}};
    std::vector<plan::Step> steps = {first, second};
    Start(steps, options);
    // The plan's default loses to the environment.
    plan::Plan p;
    p.name = "p";
    p.steps = steps;
    p.defaults = {{"where", "fromDefault"}, {"site", "lab"}};
    options.variables = {{"where", "fromEnv"}};
    options.steadyAnchor = kT0;
    run.emplace(std::vector<plan::Plan>{p}, options, catalogue, &recorder);
    Action a = run->Next(At(0));
    ASSERT_EQ(a.type, Action::Type::Exchange);
    EXPECT_EQ(a.exchange->requestUtf8.rfind("POST /fromEnv ", 0), 0u);
    // The capture stores the status 207 in "code", which the second step's request then uses.
    run->ExchangeDone(At(1), ShortReply(207));
    a = run->Next(At(1));
    ASSERT_EQ(a.type, Action::Type::Exchange);
    EXPECT_EQ(a.exchange->requestUtf8.rfind("POST /207/lab ", 0), 0u);
}

TEST_F(PlanRunTest, NamesAreCheckedBeforeAnythingIsSent) {
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml", "POST / HTTP/1.1\r\n\r\n");
    plan::Step known = MakeStep("known", plan::StepAction::Short);
    known.interface = "GetDeviceInfo";
    plan::Step wrongModule = MakeStep("wrong module", plan::StepAction::Short);
    wrongModule.module = "Image";
    wrongModule.interface = "GetDeviceInfo";
    wrongModule.place.line = 7;
    plan::Step subscription = MakeStep("sub", plan::StepAction::LongSubscribe);
    subscription.interface = "SetSubscribe";
    plan::Step missing = MakeStep("missing", plan::StepAction::LongSubscribe);
    missing.interface = "NoSuch";
    missing.place.line = 9;
    plan::Step captured = MakeStep("captured", plan::StepAction::Short);
    captured.interface = "{{later}}";  // known only when its step runs
    Start({known, wrongModule, subscription, missing, captured});
    // Only names that can be checked before sending are reported, with their places:
    // Image/GetDeviceInfo is not in the catalogue, and NoSuch is not a known subscription, while
    // SetSubscribe is known from the file written above. "{{later}}" is not checked because it is
    // a variable.
    const auto unknown = run->CheckNames();
    ASSERT_EQ(unknown.size(), 2u);
    EXPECT_EQ(unknown[0].place.line, 7);
    EXPECT_EQ(unknown[0].message, "Unknown interface: Image/GetDeviceInfo");
    EXPECT_EQ(unknown[1].place.line, 9);
    EXPECT_EQ(unknown[1].message, "Unknown subscription: NoSuch");
}

// A pattern must cover the whole text, ignoring case: "*" matches an empty text, "?" needs exactly
// one character, and "*a*b" fails on "xaxxbc" because of the trailing c.
TEST(Glob, StarAndQuestionMarkIgnoringCase) {
    const struct {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {{"*", "", true},
                 {"get*", "GetDeviceInfo", true},
                 {"*info", "GetDeviceInfo", true},
                 {"g?t*", "Get", true},
                 {"get", "GetX", false},
                 {"*a*b", "xaxxb", true},
                 {"*a*b", "xaxxbc", false},
                 {"?", "", false}};
    for (const auto& c : cases)
        EXPECT_EQ(runner::GlobMatches(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

}  // namespace
