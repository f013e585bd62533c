/*
 * Checks the JUnit XML report by playing scripted runs into a CJUnitReport and then inspecting the
 * file it leaves behind. Each scenario from JUnitCases goes through report_test::Play. The result
 * is then validated against the schema with xmllint, read through a pipe. It is also parsed with
 * pugixml, and its counter attributes are compared with the run's summary and with the elements
 * actually present. The remaining tests check that hostile bytes come out escaped, that the file
 * appears only when RunFinished is called, and that paths which cannot be written are reported.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "report/JUnitReport.h"
#include "tests/TestDir.h"
#include "tests/report/SampleRuns.h"

namespace {

using report_test::MakeRun;
using report_test::Step;
using runner::Verdict;

// xmllint's verdict on file against our JUnit schema: its exit status and what it printed.
std::pair<int, std::string> SchemaCheck(const std::string& file) {
    // Both paths are wrapped in single quotes for the shell, and 2>&1 folds xmllint's diagnostics
    // into the pipe so they reach the assertion message.
    const std::string command =
        std::string("xmllint --noout --schema '") + DIDUVOZ_JUNIT_XSD + "' '" + file + "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    // A null pipe gives status -1, so the caller's EXPECT_EQ(status, 0) fails with "popen failed"
    // as its text.
    if (!pipe) return {-1, "popen failed"};
    std::string said;
    char buffer[512];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) said.append(buffer, got);
    // pclose returns the wait status, which is 0 only when xmllint exited 0, that is, when the
    // file validated.
    const int status = pclose(pipe);
    return {status, said};
}

// The XPath ".//name" counts matching elements at any depth below node. This is the independent
// count the per-suite counters are checked against.
std::size_t CountBelow(const pugi::xml_node& node, const char* name) {
    return node.select_nodes((std::string(".//") + name).c_str()).size();
}

// One scenario: a label for SCOPED_TRACE, the run to play, and the testsuite names expected in
// document order.
struct JUnitCase {
    const char* name;
    report_test::SampleRun run;
    std::vector<std::string> suites;
};

std::vector<JUnitCase> JUnitCases() {
    // The failing step's name and message carry XML specials, a control byte and a CDATA
    // terminator. Its reply and pushed messages carry HostileReply's bytes. This case must stay at
    // index 1, because the hostile-bytes test picks it by position.
    runner::StepResult hostile =
        Step("cam", 1, 1, "reboot <\"&'> #1", Verdict::Fail,
             {"expect status == 200: got 500 \x01<\"&>]]>", "expect xml: not well-formed"});
    hostile.reply = report_test::HostileReply();
    hostile.pushed = {report_test::HostileReply(), "POST /SendAlarmStatus HTTP/1.1\r\n\r\n<a/>"};
    hostile.attempts = 3;
    // Plan and step names are empty and only planFile is set, so the expected suite name is the
    // plan file, "cam7.plan".
    runner::StepResult unnamed = Step("", 1, 1, "", Verdict::Pass);
    unnamed.planFile = "cam7.plan";
    // Index 0 ("all pass") is reused by later tests. In "repetitions" each plan runs twice, so the
    // expected names gain " #" and the repetition number; cases with a single repetition expect
    // the bare plan name.
    return {
        {"all pass",
         MakeRun({Step("smoke", 1, 1, "GetDeviceInfo", Verdict::Pass),
                  Step("smoke", 1, 2, "GetNetwork", Verdict::Pass)}),
         {"smoke"}},
        {"hostile failure", MakeRun({hostile}), {"cam"}},
        {"error",
         MakeRun({Step("long", 1, 1, "subscribe", Verdict::Error, {"no reply within 10 s"})}),
         {"long"}},
        {"skipped",
         MakeRun({Step("smoke", 1, 1, "first", Verdict::Fail, {"expect status == 200: got 404"}),
                  Step("smoke", 1, 2, "second", Verdict::Skip, {"not run after --bail"}),
                  Step("smoke", 1, 3, "third", Verdict::Skip)},
                 true),
         {"smoke"}},
        {"repetitions",
         MakeRun({Step("a", 1, 1, "x", Verdict::Pass), Step("b", 1, 1, "y", Verdict::Fail, {"no"}),
                  Step("a", 2, 1, "x", Verdict::Pass), Step("b", 2, 1, "y", Verdict::Pass)}),
         {"a #1", "b #1", "a #2", "b #2"}},
        {"empty run", MakeRun({}), {}},
        {"no names", MakeRun({unnamed}), {"cam7.plan"}},
    };
}

TEST(JUnitReport, EveryShapeOfRunPassesTheSchemaAndItsCountsAgree) {
    // Fails at once with a setup hint rather than letting every schema check fail because the tool
    // is absent; command -v returns 0 only if xmllint is found.
    ASSERT_EQ(std::system("command -v xmllint >/dev/null 2>&1"), 0)
        << "xmllint is missing: scripts/setup installs libxml2-utils";
    for (const JUnitCase& c : JUnitCases()) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case, so the listing below sees only this case's output.
        TestDir dir;
        ASSERT_TRUE(dir.made());
        const std::string path = dir / "report.xml";
        report::CJUnitReport junit(path);
        junit.SetHostname("127.0.0.1");
        report_test::Play(junit, c.run);
        // gtest evaluates the streamed message only on failure, so *junit.Error() is dereferenced
        // only when an error is set.
        ASSERT_FALSE(junit.Error()) << report::ReportErrorMessage(*junit.Error());

        // Only the report is left: no .part, no spool.
        std::vector<std::string> files;
        // Any intermediate file left beside the report would show up in this listing and fail the
        // comparison.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            files.push_back(entry.path().filename().string());
        EXPECT_EQ(files, std::vector<std::string>{"report.xml"});

        const auto [status, said] = SchemaCheck(path);
        // On failure, prints xmllint's output and the whole file.
        EXPECT_EQ(status, 0) << said << TestDir::Read(path);

        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file(path.c_str())) << TestDir::Read(path);
        const pugi::xml_node root = doc.child("testsuites");
        const runner::RunSummary& sum = c.run.summary;
        // The root's tests attribute is the sum of all four verdicts; for example, the "skipped"
        // case gives 1 failed + 2 skipped = 3.
        EXPECT_EQ(root.attribute("tests").as_ullong(),
                  sum.passed + sum.failed + sum.errors + sum.skipped);
        EXPECT_EQ(root.attribute("failures").as_ullong(), sum.failed);
        EXPECT_EQ(root.attribute("errors").as_ullong(), sum.errors);
        EXPECT_EQ(root.attribute("skipped").as_ullong(), sum.skipped);
        std::vector<std::string> suites;
        for (const pugi::xml_node suite : root.children("testsuite")) {
            suites.emplace_back(suite.attribute("name").value());
            EXPECT_STREQ(suite.attribute("hostname").value(), "127.0.0.1");
            // Each suite counter must match the child elements actually written, so a counted
            // failure without a <failure> element, or the reverse, is caught.
            EXPECT_EQ(suite.attribute("tests").as_ullong(), CountBelow(suite, "testcase"));
            EXPECT_EQ(suite.attribute("failures").as_ullong(), CountBelow(suite, "failure"));
            EXPECT_EQ(suite.attribute("errors").as_ullong(), CountBelow(suite, "error"));
            EXPECT_EQ(suite.attribute("skipped").as_ullong(), CountBelow(suite, "skipped"));
            for (const pugi::xml_node tc : suite.children("testcase")) {
                EXPECT_STREQ(tc.attribute("classname").value(), suite.attribute("name").value());
                EXPECT_GT(tc.attribute("line").as_int(), 0);
            }
        }
        // The empty run expects no testsuite at all.
        EXPECT_EQ(suites, c.suites);
    }
}

TEST(JUnitReport, HostileBytesArriveReadableAndNothingRawReachesTheFile) {
    TestDir dir;
    const std::string path = dir / "report.xml";
    report::CJUnitReport junit(path);
    // Plays the hostile case with no hostname set; only the bytes and the decoded text are
    // checked.
    report_test::Play(junit, JUnitCases()[1].run);
    const std::string bytes = TestDir::Read(path);
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes at 0x80 and above pass, so UTF-8 may remain. DEL is checked separately because
        // 0x7F is above 0x20.
        EXPECT_TRUE(u >= 0x20 || c == '\n' || c == '\t') << "raw byte " << int(u);
        EXPECT_NE(u, 0x7F);
    }
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(bytes.c_str()));
    const pugi::xml_node tc = doc.select_node("//testcase").node();
    // pugixml decodes entities, so getting the original specials back proves they were escaped
    // rather than dropped.
    EXPECT_STREQ(tc.attribute("name").value(), "reboot <\"&'> #1");
    const pugi::xml_node failure = tc.child("failure");
    EXPECT_STREQ(failure.attribute("type").value(), "assertion");
    // The message attribute holds only the first failure, and the 0x01 byte appears as the four
    // characters \x01.
    EXPECT_EQ(std::string(failure.attribute("message").value()),
              "expect status == 200: got 500 \\x01<\"&>]]>");
    // The element's text joins every failure with a newline.
    EXPECT_EQ(std::string(failure.text().get()),
              "expect status == 200: got 500 \\x01<\"&>]]>\nexpect xml: not well-formed");
    const std::string out = tc.child("system-out").text().get();
    // system-out must hold the attempt count, the request, CR LF kept as written, control and
    // invalid bytes as escapes, the CDATA terminator, and the pushed messages.
    for (const char* shown :
         {"attempts: 3", "request:\nPOST /GetDeviceInfo", "\r\n", "\\x01\\x02\\x1B[31m",
          "]]>]]></a>\\x00\\xFF\\xFE\\xC3(", "\\xED\\xA0\\x80\\u{FFFE}<tail & \"quote\">\\x7F",
          "pushed:\nPOST /SendAlarmStatus"})
        EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
}

TEST(JUnitReport, TheFileAppearsWholeAtTheEnd) {
    TestDir dir;
    const std::string path = dir / "report.xml";
    report::CJUnitReport junit(path);
    const report_test::SampleRun run = JUnitCases()[0].run;
    // Calls the observer by hand instead of through Play, so the disk can be checked while the run
    // is still open after one step.
    junit.RunStarting(run.plans);
    junit.PlanStarted(run.plans[0]);
    junit.StepFinished(run.steps[0].second);
    EXPECT_FALSE(std::filesystem::exists(path));
    junit.StepFinished(run.steps[1].second);
    junit.RunFinished(run.summary);
    // Only RunFinished makes the report appear, and no ".part" stays behind.
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
}

TEST(JUnitReport, AFileThatCannotBeWrittenIsReported) {
    TestDir dir;
    // A folder where the file should be: neither the spool's nor the report's name can be a file
    // in a folder that does not exist.
    const std::string path = dir / "missing/report.xml";
    // The report's parent folder does not exist, so every file it tries to create there fails.
    report::CJUnitReport junit(path);
    std::vector<std::string> told;
    junit.SetErrorHandler(
        [&](const report::ReportError& e) { told.push_back(report::ReportErrorMessage(e)); });
    report_test::Play(junit, JUnitCases()[0].run);
    ASSERT_TRUE(junit.Error());
    ASSERT_FALSE(told.empty());
    // The last message the handler got must name the file and say it could not be written.
    EXPECT_NE(told.back().find("report.xml"), std::string::npos) << told.back();
    EXPECT_NE(told.back().find("could not be written"), std::string::npos) << told.back();
    EXPECT_FALSE(std::filesystem::exists(path));

    // The report's own write failing (a folder in its place) is reported as well.
    std::filesystem::create_directories(dir / "taken.xml");
    report::CJUnitReport blocked(dir / "taken.xml");
    report_test::Play(blocked, JUnitCases()[0].run);
    ASSERT_TRUE(blocked.Error());
    // Even when the final write fails, no ".part" file is left behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "taken.xml.part"));
}

}  // namespace
