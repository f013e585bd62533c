// "fleet DEVICES run": test plans on a rack of simulated devices at once, a JUnit suite per
// device, the run's exit status, and a silent device that holds up nobody.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "CliProcess.h"
#include "tests/StalledPeer.h"
#include "tests/TestDir.h"

namespace {

// kWaitMs bounds each wait for a simulator to print its ports and to exit after SIGTERM; kRunMs
// bounds a whole diduvoz-cli fleet run.
constexpr int kWaitMs = 30000;
constexpr int kRunMs = 180000;

// The simulator as a process, with --devices N writing its devices file.
class CRack {
public:
    // Starts the simulator with both ports 0 and the given devices file, then blocks until it has
    // printed one "short-port " line per device, since the test reads that file right after
    // construction.
    CRack(int devices, const std::string& devicesFile, std::vector<std::string> extra) {
        std::vector<std::string> args = {
            "--devices", std::to_string(devices), "--long-port", "0", "--short-port",
            "0",         "--devices-file",        devicesFile};
        args.insert(args.end(), extra.begin(), extra.end());
        m_process =
            std::make_unique<CliProcess>(args, std::vector<std::string>{}, DIDUVOZ_DEVICESIM_PATH);
        const bool printed = m_process->WaitForOutput(
            [devices](const std::string& out) {
                // Counts hits of "short-port " by searching again one character past each; with 98
                // devices the wait ends only at the 98th hit and only if the output ends on a
                // newline, so the last line is whole.
                std::size_t lines = 0;
                for (std::size_t at = out.find("short-port "); at != std::string::npos;
                     at = out.find("short-port ", at + 1))
                    ++lines;
                return lines == static_cast<std::size_t>(devices) && out.back() == '\n';
            },
            kWaitMs);
        EXPECT_TRUE(printed) << m_process->Err();
    }
    // Stops the simulator with SIGTERM and waits up to kWaitMs; the exit result is dropped, so a
    // slow shutdown never fails a test.
    ~CRack() {
        m_process->Signal(SIGTERM);
        (void)m_process->WaitExit(kWaitMs);
    }
    CRack(const CRack&) = delete;
    CRack& operator=(const CRack&) = delete;

private:
    std::unique_ptr<CliProcess> m_process;
};

// Copies the source tree's protocol_short and protocol_long into dir/data and returns that path;
// the run keeps each device's report, log and pictures under it, for example data/dev7/report.xml.
// Errors land in ec instead of throwing and are reported per tree.
std::string DataDir(const TestDir& dir) {
    const std::string data = dir / "data";
    for (const char* tree : {"protocol_short", "protocol_long"}) {
        std::error_code ec;
        std::filesystem::create_directories(data, ec);
        std::filesystem::copy(std::string(DIDUVOZ_SOURCE_DIR) + "/" + tree, data + "/" + tree,
                              std::filesystem::copy_options::recursive, ec);
        EXPECT_FALSE(ec) << tree << ": " << ec.message();
    }
    return data;
}

// Parses every stdout line as JSON without exceptions: a line that doesn't parse, an empty one
// included, records a failure and is left out of the result.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto json = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(json.is_discarded()) << line;
        if (!json.is_discarded()) lines.push_back(json);
    }
    return lines;
}

// Environment entry given to every fleet run below, through RunCli's environment rather than its
// arguments.
const std::vector<std::string> kSimulatorPassword = {"DIDUVOZ_PASSWORD=580297"};

// 98 devices of a rack, one whose device answers Get requests with 500, and one that never
// answers, listed first: the silent one's step can only end after every other device's.
TEST(FleetRun, EveryDeviceIsASuiteAndOneFailingDeviceGivesTheAssertionStatus) {
    TestDir dir;
    ASSERT_TRUE(dir.made());
    const std::string plan = dir.Write("rack.plan",
                                       "plan rack\n"
                                       "step name\n"
                                       "short Device/GetDeviceName\n"
                                       "expect status == 200\n"
                                       "step time\n"
                                       "short System/GetDateAndTime\n"
                                       "expect status == 200\n");
    // 98 simulated devices in one process, their lines in rack.txt; with the broken and silent
    // ones that makes 100 suites and, at two steps each, 200 TAP tests.
    CRack rack(98, dir / "rack.txt", {});
    // A second simulator whose GetDeviceName replies 500, so its "name" step fails status == 200
    // while its "time" step passes.
    CRack broken(1, dir / "broken.txt", {"--status", "GetDeviceName=500"});
    StalledPeer silent;
    ASSERT_NE(silent.port(), 0);
    // The silent line is written by hand and put first, so the TAP check below can show that file
    // order doesn't decide finishing order.
    std::string devices =
        "silent 127.0.0.1 1 " + silent.text() + " admin\n" + TestDir::Read(dir / "rack.txt");
    std::string brokenLine = TestDir::Read(dir / "broken.txt");
    // Renames the broken simulator's one line by replacing its first word, up to the first space,
    // with "broken"; appended last, it gives the last summary.
    brokenLine.replace(0, brokenLine.find(' '), "broken");
    devices += brokenLine;
    const std::string devicesFile = dir.Write("devices.txt", devices);

    const CliResult r = RunCli(
        {"fleet", devicesFile, "run", plan, "--data-dir", DataDir(dir), "--reply-timeout", "3",
         "--json", "--report-junit", dir / "junit.xml", "--report-tap", dir / "run.tap"},
        kSimulatorPassword, kRunMs);
    // The run's status is 10 although the silent device's own is 8 (see the summaries below): the
    // broken device's failed expectation decides it.
    EXPECT_EQ(r.status, 10) << r.err;

    pugi::xml_document junit;
    ASSERT_TRUE(junit.load_file((dir / "junit.xml").c_str())) << TestDir::Read(dir / "junit.xml");
    // Keyed by name, so duplicate suite names would shrink the map below 100.
    std::map<std::string, pugi::xml_node> suites;
    for (pugi::xml_node suite : junit.child("testsuites").children("testsuite"))
        suites[suite.attribute("name").value()] = suite;
    ASSERT_EQ(suites.size(), 100u);
    // The first suite is silent's, so the JUnit report keeps the devices file's order.
    EXPECT_STREQ(junit.child("testsuites").first_child().attribute("name").value(), "silent");
    for (const auto& [name, suite] : suites) {
        EXPECT_EQ(suite.attribute("tests").as_int(), 2) << name;
        const int failures = suite.attribute("failures").as_int();
        const int errors = suite.attribute("errors").as_int();
        if (name == "broken") {
            EXPECT_EQ(failures, 1);
            EXPECT_STREQ(suite.child("testcase").attribute("name").value(), "name");
            EXPECT_TRUE(suite.child("testcase").child("failure")) << name;
        } else if (name == "silent") {
            // Both of silent's steps are errors, not failures: no reply arrives within the
            // 3-second reply timeout.
            EXPECT_EQ(errors, 2);
        } else {
            // Joins the message of every child of every testcase, so a failure names what went
            // wrong.
            std::string problems;
            for (pugi::xml_node testcase : suite.children("testcase"))
                for (pugi::xml_node problem : testcase.children())
                    problems += std::string(" ") + problem.attribute("message").value();
            EXPECT_EQ(failures + errors, 0) << name << ":" << problems;
        }
    }

    // Each device's own report and log, in its folder.
    pugi::xml_document own;
    // Each device also gets its own report in its folder under the data directory; dev7 is one of
    // the rack's.
    ASSERT_TRUE(own.load_file((dir / "data/dev7/report.xml").c_str()));
    EXPECT_STREQ(own.child("testsuites").child("testsuite").attribute("hostname").value(),
                 "127.0.0.1");

    // The silent device's steps end last although it is first in the file.
    const std::string tap = TestDir::Read(dir / "run.tap");
    EXPECT_NE(tap.find("1..200\n"), std::string::npos);
    // Test 200 is the last one numbered, and it is silent's "time" step, so that step finished
    // after every other.
    EXPECT_NE(tap.find("not ok 200 - silent: rack: time"), std::string::npos) << tap;

    // A summary line per device, in the file's order, then the total.
    std::vector<nlohmann::json> summaries;
    for (const auto& line : JsonLines(r.out)) {
        // Every JSON line names a device except the final one of kind "end".
        ASSERT_TRUE(line.contains("device") || line.value("kind", "") == "end") << line;
        if (line.value("kind", "") == "device-summary") summaries.push_back(line);
    }
    // One summary per device, in file order: silent first with exit 8, broken last with 10, and
    // the first rack device with 0.
    ASSERT_EQ(summaries.size(), 100u);
    EXPECT_EQ(summaries.front()["device"], "silent");
    EXPECT_EQ(summaries.front()["exit"], 8);
    EXPECT_EQ(summaries.back()["device"], "broken");
    EXPECT_EQ(summaries.back()["exit"], 10);
    EXPECT_EQ(summaries[1]["exit"], 0);
}

// A plan that subscribes and expects pushed messages and a smart event's pictures, on three
// devices at once: each gets its own pushes, log and pictures.
TEST(FleetRun, LongStepsRunOnEveryDeviceWithItsOwnPushes) {
    TestDir dir;
    ASSERT_TRUE(dir.made());
    // Three devices sending alarms every 0.5 s and smart events every 1 s while subscribed, so
    // long.plan's push expectations can pass on each.
    CRack rack(3, dir / "rack.txt",
               {"--alarm-every", "0.5", "--smart-every", "1", "--push-while-subscribed"});
    const std::string data = DataDir(dir);
    const std::string plan = std::string(DIDUVOZ_SOURCE_DIR) + "/plans/long.plan";
    const CliResult r = RunCli({"fleet", dir / "rack.txt", "run", plan, "--data-dir", data,
                                "--report-junit", dir / "junit.xml"},
                               kSimulatorPassword, kRunMs);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    pugi::xml_document junit;
    ASSERT_TRUE(junit.load_file((dir / "junit.xml").c_str()));
    int suites = 0;
    for (pugi::xml_node suite : junit.child("testsuites").children("testsuite")) {
        ++suites;
        EXPECT_EQ(suite.attribute("failures").as_int() + suite.attribute("errors").as_int(), 0)
            << suite.attribute("name").value();
    }
    EXPECT_EQ(suites, 3);
    // Each device's folder must hold its own API log with a SendAlarmStatus push and a non-empty
    // pic folder.
    for (const char* device : {"dev1", "dev2", "dev3"}) {
        const std::string folder = data + "/" + device;
        EXPECT_NE(TestDir::Read(folder + "/ApiLog.txt").find("SendAlarmStatus"), std::string::npos)
            << device;
        EXPECT_TRUE(std::filesystem::exists(folder + "/pic")) << device;
        EXPECT_FALSE(std::filesystem::is_empty(folder + "/pic")) << device;
    }
}

}  // namespace
