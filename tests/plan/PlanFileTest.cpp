/*
 * Tests for the plan file parser. ParsePlanText turns text into a Plan whose steps each hold one
 * action plus assertions, captures, pushed expectations and picture checks. LoadPlanFile reads
 * from disk and resolves include lines relative to the including file. Failures come back as an
 * error with a place and a message, which PlanErrorMessage renders as "file:line: message". The
 * tests pin down model fields, whole error texts, heredoc requests, include order and merging, and
 * size limits.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "plan/PlanFile.h"
#include "tests/TestDir.h"

using namespace std::chrono_literals;
using plan::Compare;
using plan::Step;
using plan::StepAction;
using plan::Subject;

namespace {

// Parses as file "t.plan" with the given directory. On failure it records a non-fatal error
// showing the rendered message and the text, then returns an empty Plan so the case goes on and
// fails its own checks.
plan::Plan ParseGood(const std::string& text, const std::string& dir = ".") {
    auto parsed = plan::ParsePlanText(text, "t.plan", dir);
    if (!parsed) {
        ADD_FAILURE() << plan::PlanErrorMessage(parsed.error()) << "\nin:\n" << text;
        return {};
    }
    return parsed.value();
}

// The reverse of ParseGood: returns the rendered error, or an empty string after recording a
// failure when the text is accepted.
std::string ParseBad(const std::string& text, const std::string& dir = ".") {
    auto parsed = plan::ParsePlanText(text, "t.plan", dir);
    if (parsed) {
        ADD_FAILURE() << "accepted:\n" << text;
        return {};
    }
    return plan::PlanErrorMessage(parsed.error());
}

// One accepted case: lines follow a "step s" header, and check inspects the single step they
// produce.
struct GoodLine {
    const char* lines;  // after "step s\n"
    std::function<void(const Step&)> check;
};

}  // namespace

TEST(PlanFile, StepLinesFillTheModel) {
    // The cases cover actions with and without a module, wait units, timeout and retry, each
    // assertion subject, quoting, captures, pushed and picture expectations, and comments and
    // blank lines inside a step.
    const GoodLine cases[] = {
        {"short GetDeviceInfo",
         [](const Step& s) {
             EXPECT_EQ(s.action, StepAction::Short);
             EXPECT_EQ(s.module, "");
             EXPECT_EQ(s.interface, "GetDeviceInfo");
         }},
        {"short Device/GetDeviceName",
         [](const Step& s) {
             EXPECT_EQ(s.module, "Device");
             EXPECT_EQ(s.interface, "GetDeviceName");
         }},
        {"pair System/GetDateAndTime",
         [](const Step& s) {
             EXPECT_EQ(s.action, StepAction::Pair);
             EXPECT_EQ(s.module, "System");
             EXPECT_EQ(s.interface, "GetDateAndTime");
         }},
        {"long Subscribe/SUBSCRIBE_AlarmStatus_test",
         [](const Step& s) {
             EXPECT_EQ(s.action, StepAction::LongSubscribe);
             EXPECT_EQ(s.interface, "SUBSCRIBE_AlarmStatus_test");
         }},
        {"connect", [](const Step& s) { EXPECT_EQ(s.action, StepAction::LongConnect); }},
        {"disconnect", [](const Step& s) { EXPECT_EQ(s.action, StepAction::LongDisconnect); }},
        {"wait 1.5s",
         [](const Step& s) {
             EXPECT_EQ(s.action, StepAction::Wait);
             // "1.5s" with no space is read as a fractional number of seconds, 1500 ms.
             EXPECT_EQ(s.wait, 1500ms);
         }},
        {"wait 2 min", [](const Step& s) { EXPECT_EQ(s.wait, 120000ms); }},
        {"short {{iface}}\ntimeout 250 ms\nretry 5 every 0.5 s",
         [](const Step& s) {
             // Variables stay unexpanded in the model and are filled in when the step runs.
             EXPECT_EQ(s.interface, "{{iface}}");
             EXPECT_EQ(s.replyTimeout, 250ms);
             EXPECT_EQ(s.retry.attempts, 5);
             EXPECT_EQ(s.retry.every, 500ms);
         }},
        {"short A\nretry 3",
         [](const Step& s) {
             EXPECT_EQ(s.retry.attempts, 3);
             // retry without 'every' waits 1000 ms between attempts.
             EXPECT_EQ(s.retry.every, 1000ms);
         }},
        {"short A\nexpect status == 200",
         [](const Step& s) {
             ASSERT_EQ(s.assertions.size(), 1U);
             const plan::Assertion& a = s.assertions[0];
             EXPECT_EQ(a.subject, Subject::Status);
             EXPECT_EQ(a.compare, Compare::Equal);
             EXPECT_EQ(a.expected, "200");
             EXPECT_EQ(a.text, "expect status == 200");
             EXPECT_EQ(a.place.line, 3);
         }},
        {"short A\nexpect header Content-Type contains   application/xml  ",
         [](const Step& s) {
             const plan::Assertion& a = s.assertions.at(0);
             EXPECT_EQ(a.subject, Subject::Header);
             EXPECT_EQ(a.argument, "Content-Type");
             EXPECT_EQ(a.compare, Compare::Contains);
             // An unquoted value is trimmed at both ends, so the trailing blanks are dropped.
             EXPECT_EQ(a.expected, "application/xml");
         }},
        {"short A\nexpect header X-Trace not-exists",
         [](const Step& s) {
             EXPECT_EQ(s.assertions.at(0).compare, Compare::NotExists);
             EXPECT_EQ(s.assertions.at(0).expected, "");
         }},
        {"short A\nexpect body contains \"  two  blanks \\\"quoted\\\" \"",
         [](const Step& s) {
             // A quoted value keeps its blanks, and \" becomes a plain quote.
             EXPECT_EQ(s.assertions.at(0).expected, "  two  blanks \"quoted\" ");
         }},
        {"short A\nexpect body == \"\"",
         [](const Step& s) { EXPECT_EQ(s.assertions.at(0).expected, ""); }},
        {"short A\nexpect body matches <status>(ok|success)</status>",
         [](const Step& s) {
             EXPECT_EQ(s.assertions.at(0).compare, Compare::Matches);
             EXPECT_EQ(s.assertions.at(0).expected, "<status>(ok|success)</status>");
         }},
        {"short A\nexpect body not-contains say \"hi",
         [](const Step& s) { EXPECT_EQ(s.assertions.at(0).expected, "say \"hi"); }},
        {"short A\nexpect xml",
         [](const Step& s) {
             EXPECT_EQ(s.assertions.at(0).subject, Subject::Xml);
             EXPECT_EQ(s.assertions.at(0).compare, Compare::Exists);
         }},
        {"short A\nexpect xpath \"//item[@id = '1']/name\" == Front door",
         [](const Step& s) {
             const plan::Assertion& a = s.assertions.at(0);
             EXPECT_EQ(a.subject, Subject::XPath);
             // Quoting the XPath lets it hold blanks and '=' without the operator being found
             // inside it.
             EXPECT_EQ(a.argument, "//item[@id = '1']/name");
             EXPECT_EQ(a.expected, "Front door");
         }},
        {"short A\nexpect xpath //d:deviceName exists",
         [](const Step& s) { EXPECT_EQ(s.assertions.at(0).compare, Compare::Exists); }},
        {"short A\nexpect count //item >= 2",
         [](const Step& s) {
             EXPECT_EQ(s.assertions.at(0).subject, Subject::Count);
             EXPECT_EQ(s.assertions.at(0).compare, Compare::GreaterEqual);
             EXPECT_EQ(s.assertions.at(0).expected, "2");
         }},
        {"short A\nexpect time < 1.5 s",
         [](const Step& s) {
             EXPECT_EQ(s.assertions.at(0).subject, Subject::Time);
             EXPECT_EQ(s.assertions.at(0).compare, Compare::Less);
             // Time values are stored as milliseconds: 1.5 s becomes "1500".
             EXPECT_EQ(s.assertions.at(0).expected, "1500");
         }},
        {"short A\nexpect status == {{code}}",
         [](const Step& s) { EXPECT_EQ(s.assertions.at(0).expected, "{{code}}"); }},
        {"short A\ncapture code = status\ncapture ct = header Content-Type\n"
         "capture id = body <id>([0-9]+)</id>\ncapture name = xpath //deviceName",
         [](const Step& s) {
             // Captures keep the order they were written, with the header name, regex or XPath as
             // the argument.
             ASSERT_EQ(s.captures.size(), 4U);
             EXPECT_EQ(s.captures[0].variable, "code");
             EXPECT_EQ(s.captures[0].subject, Subject::Status);
             EXPECT_EQ(s.captures[1].subject, Subject::Header);
             EXPECT_EQ(s.captures[1].argument, "Content-Type");
             EXPECT_EQ(s.captures[2].subject, Subject::Body);
             EXPECT_EQ(s.captures[2].argument, "<id>([0-9]+)</id>");
             EXPECT_EQ(s.captures[3].variable, "name");
             EXPECT_EQ(s.captures[3].argument, "//deviceName");
         }},
        {"expect pushed within 5 s",
         [](const Step& s) {
             // A step that only waits for pushed messages has action None. Unless given, count is
             // 1, path is empty and kind is Any.
             EXPECT_EQ(s.action, StepAction::None);
             const plan::PushedExpectation& p = s.pushed.at(0);
             EXPECT_FALSE(p.none);
             EXPECT_EQ(p.count, 1);
             EXPECT_FALSE(p.path);
             EXPECT_EQ(p.kind, plan::PushedKind::Any);
             EXPECT_EQ(p.within, 5000ms);
         }},
        {"expect pushed 3 path /SendAlarmStatus kind pushed xpath \"//status[. = 'true']\" "
         "within 500ms",
         [](const Step& s) {
             const plan::PushedExpectation& p = s.pushed.at(0);
             EXPECT_EQ(p.count, 3);
             EXPECT_EQ(p.path, "/SendAlarmStatus");
             EXPECT_EQ(p.kind, plan::PushedKind::Pushed);
             EXPECT_EQ(p.xpath, "//status[. = 'true']");
             EXPECT_EQ(p.within, 500ms);
         }},
        {"long Subscribe/SUBSCRIBE_Unsubscribe_test\nexpect no pushed kind smart-event within 3s",
         [](const Step& s) {
             const plan::PushedExpectation& p = s.pushed.at(0);
             // 'no pushed' sets none, so the step expects nothing matching within the window.
             EXPECT_TRUE(p.none);
             EXPECT_EQ(p.kind, plan::PushedKind::SmartEvent);
             EXPECT_EQ(p.within, 3000ms);
         }},
        {"expect pushed kind smart-event within 10 s\nexpect pictures >= 1\n"
         "expect pictures complete",
         [](const Step& s) {
             ASSERT_EQ(s.pictures.size(), 2U);
             EXPECT_EQ(s.pictures[0].compare, Compare::GreaterEqual);
             EXPECT_EQ(s.pictures[0].count, 1);
             // compare is optional and empty for the 'complete' form.
             EXPECT_FALSE(s.pictures[1].compare);
             EXPECT_TRUE(s.pictures[1].complete);
         }},
        {"  # a comment inside a step\n\n\tshort A\t\n",
         [](const Step& s) { EXPECT_EQ(s.interface, "A"); }},
    };
    for (const GoodLine& c : cases) {
        SCOPED_TRACE(c.lines);
        const plan::Plan parsed = ParseGood(std::string("step s\n") + c.lines + "\n");
        ASSERT_EQ(parsed.steps.size(), 1U);
        EXPECT_EQ(parsed.steps[0].name, "s");
        EXPECT_EQ(parsed.steps[0].place.line, 1);
        c.check(parsed.steps[0]);
    }
}

TEST(PlanFile, PlanLinesAndNames) {
    const plan::Plan named = ParseGood(
        "# smoke\nplan Front door smoke\nnamespace d = http://www.diduvoz.example/ver10\n"
        "default channel = 1\ndefault greeting = \"hello there\"\n"
        "step Read the name\nshort GetDeviceInfo\nstep two\nwait 1s\n");
    EXPECT_EQ(named.name, "Front door smoke");
    EXPECT_EQ(named.file, "t.plan");
    ASSERT_EQ(named.namespaces.size(), 1U);
    EXPECT_EQ(named.namespaces[0].first, "d");
    EXPECT_EQ(named.namespaces[0].second, "http://www.diduvoz.example/ver10");
    ASSERT_EQ(named.defaults.size(), 2U);
    EXPECT_EQ(named.defaults[1].second, "hello there");
    ASSERT_EQ(named.steps.size(), 2U);
    EXPECT_EQ(named.steps[0].name, "Read the name");
    EXPECT_EQ(named.steps[1].place.line, 8);

    // With no plan line, the name is the file name without its extension: "t.plan" gives "t".
    EXPECT_EQ(ParseGood("step s\nwait 1s\n").name, "t");
}

TEST(PlanFile, MistakesNameTheLineAndWhatWasExpected) {
    struct Bad {
        const char* text;
        const char* message;  // the whole message, place first
    };
    // Each case gives the whole rendered message, starting "t.plan:LINE: ". For the entries with
    // nullptr, only that prefix is checked. 'wait 1441 min' is 86460 s, one minute over 24 h, so
    // it is refused. 'retry' accepts 1 to 100 attempts.
    const Bad cases[] = {
        {"step s\nshort A\nexpect status",
         "t.plan:3: expected an operator after 'expect status' "
         "(==, !=, <, <=, >, >=, contains, not-contains, "
         "matches, not-matches)"},
        {"step s\nshort A\nexpect stauts == 200",
         "t.plan:3: unknown assertion 'expect stauts == 200' (expected status, header, body, xml, "
         "xpath, count, time, pushed, no pushed or pictures after 'expect')"},
        {"step s\nshrot A",
         "t.plan:2: unknown keyword 'shrot' (expected plan, namespace, default, "
         "include, step, short, pair, long, connect, disconnect, wait, "
         "timeout, retry, expect or capture)"},
        {"stpe s",
         "t.plan:1: unknown keyword 'stpe' (expected plan, namespace, default, include "
         "or step)"},
        {"short A", "t.plan:1: 'short' belongs to a step: open one first with 'step NAME'"},
        {"step s\nshort A\nshort B",
         "t.plan:3: step 's' already has an action (a step does one thing; start another step "
         "with 'step NAME')"},
        {"step s\n",
         "t.plan:1: step 's' has nothing to do or check (give it short, pair, long, "
         "connect, disconnect or wait, or an expectation)"},
        {"step s\nwait 1s\nexpect status == 200",
         "t.plan:3: 'expect status == 200' needs a reply, and step 's' sends no request (short, "
         "pair or long)"},
        {"step s\nconnect\ncapture x = status",
         "t.plan:3: 'capture x = status' needs a reply, and step 's' sends no request (short, "
         "pair or long)"},
        {"step s\nshort A\nexpect status == ok",
         "t.plan:3: expected a number after 'expect "
         "status ==', not 'ok'"},
        {"step s\nshort A\nexpect status exists",
         "t.plan:3: expected an operator after 'expect status' (==, !=, <, <=, >, >=, contains, "
         "not-contains, matches, not-matches), not 'exists'"},
        {"step s\nshort A\nexpect count //a contains 2",
         "t.plan:3: expected an operator after 'expect count //a' (==, !=, <, <=, >, >=), not "
         "'contains'"},
        {"step s\nshort A\nexpect count //a == 1.5",
         "t.plan:3: expected a number after 'expect count //a ==', not '1.5'"},
        {"step s\nshort A\nexpect body ==", "t.plan:3: expected a value after 'expect body =='"},
        {"step s\nshort A\nexpect body == \"a\" b",
         "t.plan:3: unexpected 'b' after the quoted value (quote the whole value)"},
        {"step s\nshort A\nexpect body contains \"open", "t.plan:3: a quote '\"' is not closed"},
        {"step s\nshort A\nexpect body matches (open", nullptr},
        {"step s\nshort A\nexpect xpath //a[ == 1", nullptr},
        {"step s\nshort A\nexpect xml please", "t.plan:3: unexpected 'please' after 'expect xml'"},
        {"step s\nshort A\nexpect header X exists now",
         "t.plan:3: unexpected 'now' after 'expect header X exists'"},
        {"step s\nshort A\nexpect time < 5",
         "t.plan:3: expected a unit ms, s or min after '5' "
         "in 'expect time < 5'"},
        {"step s\nwait soon",
         "t.plan:2: expected a duration such as 500 ms, 5 s or 1.5 min after "
         "'wait', not 'soon'"},
        {"step s\nwait 25 h", "t.plan:2: expected a unit ms, s or min after '25' in 'wait 25 h'"},
        {"step s\nwait 1441 min", "t.plan:2: duration '1441 min' is longer than 24 h"},
        {"step s\nwait 0 s", "t.plan:2: duration '0 s' is shorter than 1 ms"},
        {"step s\nshort A\nretry 0",
         "t.plan:3: expected a number of attempts from 1 to 100 after "
         "'retry', not '0'"},
        {"step s\nshort A\nretry 101", nullptr},
        {"step s\nshort A\nretry 3 each 1s",
         "t.plan:3: expected 'every DURATION' after 'retry 3', not 'each'"},
        {"step s\nshort A\nretry 3\nretry 4", "t.plan:4: step 's' has two retry lines"},
        {"step s\nshort A\ntimeout 1s\ntimeout 2s", "t.plan:4: step 's' has two timeouts"},
        {"step s\nshort",
         "t.plan:2: expected an interface (INTERFACE or MODULE/INTERFACE) or "
         "'request <<WORD' after 'short'"},
        {"step s\nshort Device/", "t.plan:2: expected MODULE/INTERFACE, not 'Device/'"},
        {"step s\nshort A B", "t.plan:2: unexpected 'B' after 'short A'"},
        {"step s\nconnect now", "t.plan:2: unexpected 'now' after 'connect'"},
        {"step s\nshort request", "t.plan:2: expected '<<WORD' after 'short request'"},
        {"step s\nshort request END", "t.plan:2: expected '<<WORD' after 'short request'"},
        {"step s\nshort request <<END\nGET / HTTP/1.1\n",
         "t.plan:2: no line 'END' ends the inline request begun here"},
        {"step s\nshort request <<END\nEND", "t.plan:2: the inline request is empty"},
        {"step s\nshort request <<END\nGET /{{a HTTP/1.1\nEND",
         "t.plan:3: '{{' without a closing '}}'"},
        {"step s\nshort {{1x}}",
         "t.plan:2: '{{1x}}' does not name a variable (a letter or _, then letters, "
         "digits, _ . -)"},
        {"step s\nexpect pushed within",
         "t.plan:2: expected a duration such as 500 ms, 5 s or 1.5 min after 'expect pushed ... "
         "within'"},
        {"step s\nexpect pushed path /a",
         "t.plan:2: expected 'within DURATION' at the end of "
         "'expect pushed'"},
        {"step s\nexpect pushed 0 within 1s",
         "t.plan:2: expected a count from 1 to 1000 after 'expect pushed', not '0'"},
        {"step s\nexpect pushed kind alarm within 1s",
         "t.plan:2: expected pushed or smart-event after 'kind', not 'alarm'"},
        {"step s\nexpect no pushed 2 within 1s",
         "t.plan:2: unexpected '2' in 'expect no pushed' (expected path PATH, kind "
         "pushed|smart-event, xpath EXPR or within DURATION)"},
        {"step s\nexpect pushed path /a path /b within 1s",
         "t.plan:2: 'path' is given twice in 'expect pushed'"},
        {"step s\nexpect no within 1s",
         "t.plan:2: expected 'pushed' after 'expect no', not "
         "'within'"},
        {"step s\nwait 1s\nexpect pictures >= 1",
         "t.plan:3: 'expect pictures >= 1' needs an 'expect pushed' in the same step to say "
         "which smart events"},
        {"step s\nexpect pushed within 1s\nexpect pictures contains 1",
         "t.plan:3: expected an operator or 'complete' after 'expect pictures' (==, !=, <, <=, "
         ">, >=, complete), not 'contains'"},
        {"step s\nshort A\ncapture 1x = status",
         "t.plan:3: expected a name before '=' in 'capture NAME = VALUE', not '1x' (a letter or "
         "_, then letters, digits, _ . -)"},
        {"step s\nshort A\ncapture x = cookie",
         "t.plan:3: expected what to capture after "
         "'capture x =': status, header NAME, body REGEX "
         "or xpath EXPR, not 'cookie'"},
        {"step s\nshort A\ncapture server_address = status",
         "t.plan:3: 'server_address' is a built-in variable the run sets; capture into another "
         "name"},
        {"step s\nshort A\ncapture x = status 200",
         "t.plan:3: unexpected '200' after 'capture x = status'"},
        {"step s\nwait 1s\ndefault a = 1", "t.plan:3: 'default' must come before the first step"},
        {"default a = 1\ndefault a = 2\nstep s\nwait 1s",
         "t.plan:2: 'a' is given twice (first on line 1)"},
        {"default password = x\nstep s\nwait 1s",
         "t.plan:1: the password is never a plan variable (give it in DIDUVOZ_PASSWORD or "
         "--password-file)"},
        {"namespace d http://x\nstep s\nwait 1s", "t.plan:1: expected 'namespace PREFIX = URI'"},
        {"plan a\nplan b\nstep s\nwait 1s", "t.plan:2: the plan is named twice (first on line 1)"},
        {"step\nwait 1s", "t.plan:1: expected a step name after 'step'"},
        {"\"step\" s", "t.plan:1: expected a keyword at the start of the line, not a quoted text"},
        {"include other.txt", "t.plan:1: an included file must end in .plan, not 'other.txt'"},
        {"step s\nwait 1s\n\xC3(", "t.plan:3: the line is not UTF-8 text"},
    };
    // A nullptr message only requires the error to start with the file name and a colon, at
    // position 0.
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string message = ParseBad(c.text);
        if (c.message != nullptr)
            EXPECT_EQ(message, c.message);
        else
            EXPECT_EQ(message.rfind("t.plan:", 0), 0U) << message;
    }
}

// Regexes and XPath expressions are compiled while the plan is read, so their mistakes carry the
// plan's file and line rather than appearing only at run time.
TEST(PlanFile, BadPatternsAreNamedWhenRead) {
    EXPECT_NE(ParseBad("step s\nshort A\nexpect body matches (open")
                  .find("t.plan:3: bad regular expression '(open' at offset 5: "),
              std::string::npos);
    EXPECT_NE(
        ParseBad("step s\nshort A\nexpect xpath //a[ == 1").find("t.plan:3: bad XPath '//a['"),
        std::string::npos);
    EXPECT_NE(ParseBad("step s\nshort A\ncapture c = body ([a-z]").find("bad regular expression"),
              std::string::npos);
    // With a variable in it the pattern is only judged once expanded.
    ParseGood("step s\nshort A\nexpect body matches ({{x}}\nexpect xpath //{{x}}[ exists\n");
}

TEST(PlanFile, HeredocKeepsLinesVerbatimJoinedWithCrLf) {
    const plan::Plan parsed = ParseGood(
        "step inline\n"
        "short request <<END\n"
        "POST /GetDeviceInfo HTTP/1.1\r\n"
        "Authorization: {{authorization}}\n"
        "\n"
        "  <config>  # not a comment\n"
        "step inside the request\n"
        "  END  \n"
        "expect status == 200\n"
        "step long one\n"
        "long request << EOF\n"
        "x\n"
        "EOF\n");
    ASSERT_EQ(parsed.steps.size(), 2U);
    EXPECT_EQ(parsed.steps[0].action, StepAction::ShortInline);
    EXPECT_EQ(parsed.steps[0].inlineRequest,
              "POST /GetDeviceInfo HTTP/1.1\r\nAuthorization: {{authorization}}\r\n\r\n"
              "  <config>  # not a comment\r\nstep inside the request");
    ASSERT_EQ(parsed.steps[0].assertions.size(), 1U);
    EXPECT_EQ(parsed.steps[0].assertions[0].place.line, 9);
    EXPECT_EQ(parsed.steps[1].action, StepAction::LongInline);
    EXPECT_EQ(parsed.steps[1].inlineRequest, "x");
}

TEST(PlanFile, IncludesAreReadBesideTheirIncluder) {
    TestDir dir;
    ASSERT_TRUE(dir.made());
    dir.Write("shared/login.plan",
              "plan not the name\nnamespace d = urn:shared\ndefault channel = 2\n"
              "default who = shared\n"
              "include deeper/hello.plan\n"
              "step shared one\nshort GetDeviceInfo\n");
    dir.Write("shared/deeper/hello.plan", "default who = deepest\nstep hello\nwait 1s\n");
    const std::string main = dir.Write("main.plan",
                                       "default who = main\n"
                                       "include shared/login.plan\n"
                                       "step own\nwait 2s\n");
    auto loaded = plan::LoadPlanFile(main);
    ASSERT_TRUE(loaded) << plan::PlanErrorMessage(loaded.error());
    const plan::Plan& p = loaded.value();
    EXPECT_EQ(p.name, "main");
    ASSERT_EQ(p.steps.size(), 3U);
    EXPECT_EQ(p.steps[0].name, "hello");
    EXPECT_EQ(p.steps[0].place.file, dir / "shared/deeper/hello.plan");
    EXPECT_EQ(p.steps[0].place.line, 2);
    EXPECT_EQ(p.steps[0].includedFrom, dir / "shared/deeper/hello.plan");
    EXPECT_EQ(p.steps[1].name, "shared one");
    EXPECT_EQ(p.steps[1].includedFrom, dir / "shared/login.plan");
    EXPECT_EQ(p.steps[2].name, "own");
    EXPECT_EQ(p.steps[2].includedFrom, "");
    EXPECT_EQ(p.steps[2].place.file, main);
    // The includer's own defaults win; an include's win over what it includes.
    const std::vector<std::pair<std::string, std::string>> defaults = {{"who", "main"},
                                                                       {"channel", "2"}};
    EXPECT_EQ(p.defaults, defaults);
    // The included namespace binding is kept, since the top file declares none.
    ASSERT_EQ(p.namespaces.size(), 1U);
    EXPECT_EQ(p.namespaces[0].second, "urn:shared");
}

TEST(PlanFile, IncludeMistakesNameTheIncludingLine) {
    TestDir dir;
    ASSERT_TRUE(dir.made());
    dir.Write("a.plan", "step a\nwait 1s\ninclude sub/b.plan\n");
    dir.Write("sub/b.plan", "\ninclude ../a.plan\n");
    dir.Write("broken.plan", "step b\nwait forever\n");
    dir.Write("uses-broken.plan", "include broken.plan\n");
    for (int level = 0; level < 9; ++level)
        dir.Write("deep" + std::to_string(level) + ".plan",
                  "include deep" + std::to_string(level + 1) + ".plan\n");
    dir.Write("deep9.plan", "step bottom\nwait 1s\n");
    dir.Write("deep-ok.plan", "include deep2.plan\n");

    struct Case {
        std::string file;
        std::string message;
    };
    const Case cases[] = {
        {"a.plan", dir / "sub/b.plan" + ":2: including '../a.plan' makes a cycle: it is already "
                                        "being read"},
        {"uses-broken.plan", dir / "broken.plan" + ":2: expected a duration such as 500 ms, 5 s "
                                                   "or 1.5 min after 'wait', not 'forever'"},
        {"missing-include.plan", ""},
        {"deep0.plan", dir / "deep8.plan" + ":1: includes nest deeper than 8 levels at "
                                            "'deep9.plan'"},
    };
    dir.Write("missing-include.plan", "include nowhere.plan\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto loaded = plan::LoadPlanFile(dir / c.file);
        ASSERT_FALSE(loaded);
        if (!c.message.empty()) {
            EXPECT_EQ(plan::PlanErrorMessage(loaded.error()), c.message);
        } else {
            EXPECT_EQ(loaded.error().place.line, 1);
            EXPECT_NE(loaded.error().message.find("cannot open plan '" + dir / "nowhere.plan"),
                      std::string::npos)
                << loaded.error().message;
        }
    }
    // Eight levels below the plan are fine.
    auto deepest = plan::LoadPlanFile(dir / "deep-ok.plan");
    ASSERT_TRUE(deepest) << plan::PlanErrorMessage(deepest.error());
    EXPECT_EQ(deepest.value().steps.size(), 1U);
}

TEST(PlanFile, FilesAndStepsAreBounded) {
    TestDir dir;
    ASSERT_TRUE(dir.made());
    // One byte past kMaxPlanFileBytes. The error's place renders as the path alone with no line,
    // and the limit is shown as 1 MiB.
    const std::string big = dir.Write("big.plan", std::string(plan::kMaxPlanFileBytes + 1, '#'));
    auto loaded = plan::LoadPlanFile(big);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(plan::PlanErrorMessage(loaded.error()),
              big + ": plan '" + big + "' is larger than 1 MiB");

    auto missing = plan::LoadPlanFile(dir / "none.plan");
    ASSERT_FALSE(missing);
    // A file that cannot be opened has no line to blame, so its place line is 0.
    EXPECT_EQ(missing.error().place.line, 0);

    // The explicit length 17 keeps the NUL: "step s\n" is 7 bytes, "wait 1s\n" is 8, then '#' and
    // '\0'.
    EXPECT_EQ(ParseBad(std::string("step s\nwait 1s\n#\0", 17)),
              "t.plan:3: the line holds a NUL byte (a plan is text)");

    std::string many;
    for (std::size_t i = 0; i <= plan::kMaxPlanSteps; ++i) many += "step s\nwait 1ms\n";
    EXPECT_EQ(ParseBad(many), "t.plan:20001: the plan has more than 10000 steps");
}
