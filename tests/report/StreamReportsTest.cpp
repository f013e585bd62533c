/*
 * Checks the streamed reports (TAP, JSON Lines to a callback or to a file, and plain text) plus
 * CFanOut, by playing sample runs through report_test::Play and reading back what each one wrote.
 * TAP output is checked both for its structure, by ExpectWellFormedTap, and for exact excerpts.
 * JSON lines are parsed again and their key order compared with history::JsonLine's. Text lines
 * are compared whole. The last test sends a run with a secret in every field through one fan-out
 * to five reports and checks that none of them shows it.
 */
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "history/JsonLine.h"
#include "report/FanOut.h"
#include "report/JUnitReport.h"
#include "report/JsonLinesReport.h"
#include "report/TapReport.h"
#include "report/TextReport.h"
#include "tests/TestDir.h"
#include "tests/report/SampleRuns.h"

namespace {

using report_test::MakeRun;
using report_test::Step;
using runner::Verdict;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each '\n' and adds no empty last element after a trailing newline.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A run with one of each: pass, a failure with a many-line hostile reply, an error, a skip
// after --bail, a step name with "#" in it.
report_test::SampleRun MixedRun() {
    // Index 2 puts the step at cam.plan:8 (2 + 3 * 2). The "#" in the name must come out as "\#"
    // so it cannot start a TAP directive.
    runner::StepResult failed = Step("cam", 1, 2, "set # name", Verdict::Fail,
                                     {"expect status == 200: got 500", "expect xml: no"});
    failed.reply = report_test::HostileReply();
    // The first pushed message can be written as a YAML block scalar. The others contain "...", "
    // ---" or a leading newline, and the expected output shows them written as quoted strings
    // instead.
    failed.pushed = {"POST /SendAlarmStatus HTTP/1.1\r\n\r\n  <a/>\n<b/>", "<a>\n...\n  ---\n</a>",
                     "\n  <indented/>\n<b/>"};
    failed.attempts = 2;
    return MakeRun({Step("cam", 1, 1, "get", Verdict::Pass), failed,
                    Step("cam", 1, 3, "subscribe", Verdict::Error, {"no reply within 10 s"}),
                    Step("cam", 1, 4, "later", Verdict::Skip, {"not run after --bail"})},
                   true);
}

// The shape of TAP version 13 a harness reads: the version, the plan first, test lines numbered
// from 1 without a gap, a YAML block only right under a "not ok" line, indented, opened by
// "  ---" and closed by "  ...", and "Bail out!" last.
void ExpectWellFormedTap(const std::vector<std::string>& lines, bool bailed) {
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "TAP version 13");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[1], m, std::regex(R"(1\.\.(\d+))"))) << lines[1];
    const std::size_t planned = std::stoul(m[1]);
    // A description may hold "#" only as "\#", so an unescaped "#" can only open the trailing " #
    // SKIP" directive.
    const std::regex test(R"((ok|not ok) (\d+) - ([^#]|\\#)*( # SKIP.*)?)");
    // Keys sit at two spaces; any other line inside the block must be indented four spaces as a
    // continuation.
    const std::regex key(R"(  (message|severity|at|attempts|request|reply|pushed):( .*)?)");
    std::size_t number = 0;
    bool lastNotOk = false;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line == "  ---") {
            EXPECT_TRUE(lastNotOk) << "a YAML block not under a failing test, line " << i;
            std::vector<std::string> keys;
            // A lenient harness ends the block at any line of "..." whatever its indentation.
            const std::regex end(R"(\s*\.\.\.\s*)");
            for (++i; i < lines.size() && !std::regex_match(lines[i], end); ++i) {
                if (std::regex_match(lines[i], m, key)) {
                    keys.push_back(m[1]);
                } else {
                    EXPECT_EQ(lines[i].rfind("    ", 0), 0u) << "not indented: " << lines[i];
                }
            }
            ASSERT_LT(i, lines.size()) << "a YAML block never closed";
            EXPECT_EQ(lines[i], "  ...");
            // message, severity and at come first, in that order; any further keys are free.
            ASSERT_GE(keys.size(), 3u);
            EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 3),
                      (std::vector<std::string>{"message", "severity", "at"}));
            lastNotOk = false;
        } else if (std::regex_match(line, m, test)) {
            // Test numbers must run 1, 2, 3 and so on with no gap or repeat.
            EXPECT_EQ(std::stoul(m[2]), ++number) << line;
            lastNotOk = m[1] == "not ok";
        } else if (line.rfind("Bail out!", 0) == 0) {
            EXPECT_TRUE(bailed);
            // "Bail out!" is only valid for a run that bailed, and only as the final line.
            EXPECT_EQ(i, lines.size() - 1) << "Bail out! is the last line";
        } else {
            EXPECT_EQ(line.rfind("# ", 0), 0u) << "neither a test, YAML nor a comment: " << line;
        }
    }
    // The count must equal the plan, and a bailed run must end in "Bail out!" while any other run
    // must not.
    EXPECT_EQ(number, planned);
    EXPECT_EQ(bailed, lines.back().rfind("Bail out!", 0) == 0);
}

TEST(TapReport, WritesWellFormedTap13) {
    TestDir dir;
    const std::string path = dir / "run.tap";
    report::CTapReport tap(path);
    const report_test::SampleRun run = MixedRun();
    report_test::Play(tap, run);
    ASSERT_FALSE(tap.Error());
    const std::vector<std::string> lines = Lines(TestDir::Read(path));
    ExpectWellFormedTap(lines, true);

    const std::string text = TestDir::Read(path);
    // The multi-line message appears as a "|-" block, the single failure of step 3 as a quoted
    // string, the skip as "ok" with its reason, and the reply's control bytes escaped.
    for (const char* shown :
         {"ok 1 - cam: get\n", "not ok 2 - cam: set \\# name\n  ---\n",
          "  message: |-\n    expect status == 200: got 500\n    expect xml: no\n",
          "  severity: fail\n  at: \"cam.plan:8\"\n  attempts: 2\n",
          "  reply: |-\n    HTTP/1.1 500 Oops\n    X-Bad: \\x01\\x02\\x1B[31m\n",
          "  pushed:\n    - |-\n      POST /SendAlarmStatus HTTP/1.1\n      \n        <a/>\n",
          "    - \"<a>\\n...\\n  ---\\n</a>\"\n    - \"\\n  <indented/>\\n<b/>\"\n  ...\n",
          "not ok 3 - cam: subscribe\n  ---\n  message: \"no reply within 10 s\"\n",
          "ok 4 - cam: later # SKIP not run after --bail\n"})
        EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n---\n" << text;

    // Without --bail there is no "Bail out!"; an empty run plans nothing.
    report::CTapReport plain(dir / "plain.tap");
    report_test::Play(plain, MakeRun({Step("a", 1, 1, "x", Verdict::Pass)}));
    ExpectWellFormedTap(Lines(TestDir::Read(dir / "plain.tap")), false);
    report::CTapReport empty(dir / "empty.tap");
    report_test::Play(empty, MakeRun({}));
    // The empty run is pinned whole: a 1..0 plan and the summary comment, with no test lines.
    EXPECT_EQ(TestDir::Read(dir / "empty.tap"),
              "TAP version 13\n1..0\n# 0 passed, 0 failed, 0 errors, 0 skipped\n");
}

// Both streamed files stop at the first failure and say so once, naming the file.
TEST(StreamedReports, AFileThatCannotBeOpenedIsReportedOnce) {
    TestDir dir;
    const std::string path = dir / "missing/run.out";
    report::CTapReport tap(path);
    report::CJsonLinesFile json(path);
    const std::pair<const char*, runner::IRunObserver*> reports[] = {{"tap", &tap},
                                                                     {"json", &json}};
    int told = 0;
    tap.SetErrorHandler([&](const report::ReportError&) { ++told; });
    json.SetErrorHandler([&](const report::ReportError&) { ++told; });
    for (const auto& [name, observer] : reports) {
        // The counter is reset for each report, so the check shows each one called its handler
        // exactly once despite every later write in the run.
        told = 0;
        report_test::Play(*observer, MixedRun());
        EXPECT_EQ(told, 1) << name;
    }
    for (const auto& error : {tap.Error(), json.Error()}) {
        ASSERT_TRUE(error);
        // Each stored error's message names the path that failed.
        EXPECT_NE(report::ReportErrorMessage(*error).find("missing/run.out"), std::string::npos);
    }
}

// ordered_json keeps insertion order, so Keys returns the keys in the order the report wrote them.
std::vector<std::string> Keys(const nlohmann::ordered_json& line) {
    std::vector<std::string> keys;
    for (const auto& item : line.items()) keys.push_back(item.key());
    return keys;
}

TEST(JsonLinesReport, EveryLineParsesAndMessagesKeepTheHistoryFields) {
    report_test::SampleRun run = MixedRun();
    // Messages of every shape the history has, one with bytes that are not UTF-8.
    history::HistoryRecord pushed;
    pushed.kind = history::Kind::SmartEvent;
    pushed.path = "/SendSmartEvent";
    pushed.smartType = "face";
    pushed.pictures = 2;
    history::HistoryRecord note;
    note.kind = history::Kind::Note;
    note.note = "connected \xff";
    // Added to step 0 after MakeRun, so the summary is unchanged and these messages come after
    // that step's request and reply.
    run.steps[0].first.push_back({pushed, "POST /SendSmartEvent HTTP/1.1\r\n\r\n\xc3("});
    run.steps[0].first.push_back({note, ""});

    std::vector<std::string> dumped;
    std::vector<nlohmann::ordered_json> lines;
    report::CJsonLinesReport json([&](const nlohmann::ordered_json& line) {
        // Any raw non-UTF-8 byte reaching a line makes dump throw, so every line's text must
        // already be escaped.
        dumped.push_back(line.dump());  // throws on text that is not UTF-8
        lines.push_back(line);
    });
    report_test::Play(json, run);

    std::vector<std::vector<std::string>> messageKeys;
    for (const auto& [messages, result] : run.steps)
        for (const auto& [record, text] : messages) {
            // A message line is expected to hold JsonLine's keys for its record followed by plan,
            // step and text.
            std::vector<std::string> keys = Keys(history::JsonLine(record));
            for (const char* added : {"plan", "step", "text"}) keys.emplace_back(added);
            messageKeys.push_back(keys);
        }

    std::size_t message = 0;
    std::size_t steps = 0;
    for (const std::string& text : dumped) {
        const auto line = nlohmann::ordered_json::parse(text);
        const std::string kind = line.at("kind");
        if (kind == "step") {
            ++steps;
            EXPECT_EQ(Keys(line),
                      (std::vector<std::string>{"kind", "time", "plan", "step", "index",
                                                "repetition", "verdict", "duration-ms", "attempts",
                                                "failures", "file", "line"}));
        } else if (kind == "end") {
            EXPECT_EQ(Keys(line),
                      (std::vector<std::string>{"kind", "time", "passed", "failed", "errors",
                                                "skipped", "bailed", "exit", "duration-ms"}));
            EXPECT_EQ(line["failed"], 1);
            EXPECT_EQ(line["bailed"], true);
            // MakeRun sets exit to 5 whenever there is an error, ahead of failures, and MixedRun
            // has one error.
            EXPECT_EQ(line["exit"], 5);
        } else {
            ASSERT_LT(message, messageKeys.size());
            EXPECT_EQ(Keys(line), messageKeys[message++]) << text;
            EXPECT_EQ(line["plan"], "cam");
        }
    }
    EXPECT_EQ(message, messageKeys.size());
    EXPECT_EQ(steps, run.steps.size());
    EXPECT_EQ(lines.back()["kind"], "end");

    const nlohmann::ordered_json& smart = lines[2];
    EXPECT_EQ(smart["step"], "get");
    EXPECT_EQ(smart["pictures"], 2);
    // The stray bytes of the pushed text come out escaped, \xC3 followed by "(".
    EXPECT_EQ(smart["text"], "POST /SendSmartEvent HTTP/1.1\r\n\r\n\\xC3(");
    EXPECT_EQ(lines[3]["note"], "connected \\xFF");
    const nlohmann::ordered_json& failedStep = lines[7];
    EXPECT_EQ(failedStep["verdict"], "fail");
    EXPECT_EQ(failedStep["attempts"], 2);
    EXPECT_EQ(failedStep["failures"],
              (nlohmann::ordered_json{"expect status == 200: got 500", "expect xml: no"}));
}

TEST(TextReport, OneLinePerStepAndASummary) {
    runner::StepResult failed =
        Step("cam", 1, 2, "set", Verdict::Fail, {"expect body contains x: got \x1b[2J", "b"});
    failed.attempts = 3;
    std::vector<std::string> lines;
    report::CTextReport text([&](const std::string& line) { lines.push_back(line); });
    report_test::Play(text, MakeRun({Step("cam", 1, 1, "get", Verdict::Pass), failed,
                                     Step("cam", 1, 3, "sub", Verdict::Error, {"refused"}),
                                     Step("cam", 1, 4, "later", Verdict::Skip)},
                                    true));
    // Durations are 10 * index + 2: 12, 22, 32 and 42 ms. The summary adds all four, the skipped
    // one included, to give 0.108 s. Failures are indented six spaces and ESC is escaped.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "PASS  cam: get (12 ms)",
                         "FAIL  cam: set (22 ms, 3 attempts)",
                         "      expect body contains x: got \\x1B[2J",
                         "      b",
                         "ERROR cam: sub (32 ms)",
                         "      refused",
                         "SKIP  cam: later",
                         std::string("1 passed, 1 failed, 1 errors, 1 skipped in 0.108 s") +
                             " (stopped after the first step that failed or erred)",
                     }));
}

// The runner masks first; a secret it missed still never reaches a report, whatever field
// carries it.
TEST(Reports, ASecretInAStepResultReachesNoReport) {
    const std::string secret = "Pa55-w0rd";
    runner::StepResult step = Step("plan " + secret, 1, 1, "step " + secret, Verdict::Fail,
                                   {"expect body contains " + secret});
    step.request = "POST /ModifyPassword HTTP/1.1\r\n\r\n<password>" + secret + "</password>";
    step.pushed = {"POST /SendAlarmStatus HTTP/1.1\r\n\r\n" + secret};
    step.place.file = secret + ".plan";
    // Cut at the excerpt's length, a secret across the cut still goes.
    step.reply = std::string(report::kExcerptBytes - 4, 'x') + secret;
    report_test::SampleRun run = MakeRun({step});
    // A message with a default record carries the secret only in its text.
    run.steps[0].first.push_back({history::HistoryRecord{}, "note " + secret});

    TestDir dir;
    std::string json;
    std::string text;
    const std::vector<std::string> secrets = {secret};
    report::CFanOut fan;
    auto junit = std::make_unique<report::CJUnitReport>(dir / "r.xml", secrets);
    // The raw pointer is kept because ownership of the report moves into the fan-out on the next
    // line.
    report::CJUnitReport* junitSeen = junit.get();
    fan.Add(std::move(junit));
    report::CTapReport tap(dir / "r.tap", secrets);
    // Add accepts both an owned report and one the test keeps itself.
    fan.Add(tap);
    fan.Add(std::make_unique<report::CJsonLinesReport>(
        [&](const nlohmann::ordered_json& line) { json += line.dump() + "\n"; }, secrets));
    fan.Add(std::make_unique<report::CTextReport>(
        [&](const std::string& line) { text += line + "\n"; }, secrets));
    fan.Add(std::make_unique<report::CJsonLinesFile>(dir / "r.jsonl", secrets));
    report_test::Play(fan, run);
    ASSERT_FALSE(junitSeen->Error());

    const std::pair<const char*, std::string> outputs[] = {
        {"junit", TestDir::Read(dir / "r.xml")},
        {"tap", TestDir::Read(dir / "r.tap")},
        {"json", json},
        {"text", text},
        {"json file", TestDir::Read(dir / "r.jsonl")},
    };
    for (const auto& [name, output] : outputs) {
        EXPECT_FALSE(output.empty()) << name;
        // Each output must be non-empty, must not contain the secret, and must show the mask, so
        // the secret was masked rather than simply absent.
        EXPECT_EQ(output.find(secret), std::string::npos) << name << ":\n" << output;
        EXPECT_NE(output.find("********"), std::string::npos) << name;
    }
    // The file holds the lines the callback got, each one whole; the end lines are stamped when
    // each report ends, so they are compared up to the last line.
    const auto upToEnd = [](const std::string& lines) {
        // The file and the callback each stamp their own end line, so everything from the last end
        // line onward is cut before comparing.
        return lines.substr(0, lines.rfind("{\"kind\":\"end\""));
    };
    EXPECT_EQ(upToEnd(TestDir::Read(dir / "r.jsonl")), upToEnd(json));
}

}  // namespace
