// diduvoz-cli run against the real simulator process on loopback: the shipped sample plans pass,
// and every kind of expectation fails, with its message, against a simulator set to break it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "CliProcess.h"
#include "tests/TestDir.h"

namespace {

// kWaitMs bounds the simulator's start and its exit after SIGTERM; kRunMs bounds each diduvoz-cli
// run.
constexpr int kWaitMs = 20000;
constexpr int kRunMs = 120000;

// The simulator as a process; its ports once it printed them.
class CSim {
public:
    // Starts the simulator with both ports 0, waits until a "short-port " line has its newline,
    // then reads the ports from stdout.
    explicit CSim(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--long-port", "0", "--short-port", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        m_process =
            std::make_unique<CliProcess>(args, std::vector<std::string>{}, DIDUVOZ_DEVICESIM_PATH);
        const bool printed = m_process->WaitForOutput(
            [](const std::string& out) {
                // The newline after "short-port " shows the number is fully printed before it is
                // parsed.
                return out.find("short-port ") != std::string::npos &&
                       out.find('\n', out.find("short-port ")) != std::string::npos;
            },
            kWaitMs);
        EXPECT_TRUE(printed) << m_process->Err();
        std::istringstream lines(m_process->Out());
        // stdout is read as word and number pairs; "long-port" sets m_long and any other word
        // m_short, so "long-port 40001\nshort-port 40002\n" gives 40001 and 40002. Reading stops
        // at the first pair that doesn't fit.
        std::string word;
        int port = 0;
        while (lines >> word >> port) (word == "long-port" ? m_long : m_short) = port;
    }
    // SIGTERM, then up to kWaitMs for the exit, whose result is dropped.
    ~CSim() {
        m_process->Signal(SIGTERM);
        (void)m_process->WaitExit(kWaitMs);
    }
    CSim(const CSim&) = delete;
    CSim& operator=(const CSim&) = delete;

    // The device options of diduvoz-cli pointing here, the shipped trees as the data.
    std::vector<std::string> Device(const std::string& dataDir) const {
        // Loopback address, the parsed ports and the data folder, in the form RunPlans appends
        // after the plan files.
        return {"--ip",         "127.0.0.1",
                "--short-port", std::to_string(m_short),
                "--long-port",  std::to_string(m_long),
                "--data-dir",   dataDir};
    }
    std::string Err() const { return m_process->Err(); }

private:
    std::unique_ptr<CliProcess> m_process;
    // Both stay 0 if the simulator never printed its ports.
    int m_long = 0, m_short = 0;
};

std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // Blank lines are skipped rather than counted as parse failures.
        if (line.empty()) continue;
        const auto json = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(json.is_discarded()) << line;
        if (!json.is_discarded()) lines.push_back(json);
    }
    return lines;
}

// Every failure line of the run's failed steps, joined.
std::string Failures(const std::string& out) {
    std::string text;
    // Only "step" lines whose verdict is "fail" contribute; each entry of their "failures" array
    // must be a string.
    for (const auto& line : JsonLines(out))
        if (line.value("kind", "") == "step" && line.value("verdict", "") == "fail")
            for (const auto& f : line["failures"]) text += f.get<std::string>() + "\n";
    return text;
}

// A copy of the shipped trees: the run keeps its log and pictures in its data folder.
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

// Builds "run", the plans, the device options, then any extra options, and runs the CLI with an
// empty environment.
CliResult RunPlans(const CSim& sim, const std::string& dataDir,
                   const std::vector<std::string>& plans, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), plans.begin(), plans.end());
    const auto device = sim.Device(dataDir);
    args.insert(args.end(), device.begin(), device.end());
    args.insert(args.end(), more.begin(), more.end());
    return RunCli(args, {}, kRunMs);
}

TEST(RunPlans, ShippedSamplePlansPassAgainstTheSimulator) {
    TestDir dir;
    ASSERT_TRUE(dir.made());
    // Alarms every 0.5 s and smart events every 1 s while subscribed give long.plan's push
    // expectations something to receive.
    CSim sim({"--alarm-every", "0.5", "--smart-every", "1", "--push-while-subscribed"});
    const CliResult r =
        RunPlans(sim, DataDir(dir),
                 {DIDUVOZ_SOURCE_DIR "/plans/smoke.plan", DIDUVOZ_SOURCE_DIR "/plans/long.plan"},
                 {"--report-junit", dir / "junit.xml"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << sim.Err();
    pugi::xml_document junit;
    ASSERT_TRUE(junit.load_file((dir / "junit.xml").c_str())) << TestDir::Read(dir / "junit.xml");
    const pugi::xml_node suites = junit.child("testsuites");
    // Compared as text: pugixml gives "" for a missing attribute, so a report without the counts
    // fails here instead of reading as 0.
    EXPECT_EQ(std::string(suites.attribute("failures").value()), "0");
    EXPECT_EQ(std::string(suites.attribute("errors").value()), "0");
    EXPECT_GT(suites.attribute("tests").as_int(), 10);
    // One suite per plan file.
    EXPECT_EQ(
        std::distance(suites.children("testsuite").begin(), suites.children("testsuite").end()), 2);
}

// One tiny plan per kind of expectation. Each passes against the plain simulator (all of them in
// one run) and fails against a simulator given the breaking options, with the failure saying why.
struct BreakCase {
    // Used as the plan's name and as the trace label of its case.
    const char* kind;
    std::string steps;                // the plan after its "plan" line
    // Simulator options that make the steps fail; any of them naming a plain option replaces it.
    std::vector<std::string> breaks;  // simulator options that break it
    // Each must appear somewhere in the joined failure messages.
    std::vector<std::string> says;    // in the failure message
};

// First step of every alarm push case: subscribes and needs a 200.
const char* const kSubscribeAlarm =
    "step subscribe\nlong SUBSCRIBE_AlarmStatus_test\n"
    "expect status == 200\n";
const char* const kSubscribeSmart =
    "step subscribe\nlong SUBSCRIBE_SmartEvent_test\n"
    "expect status == 200\n";

std::vector<BreakCase> BreakCases(const TestDir& dir) {
    // A well-formed device info reply whose model is DV-IPC9999X and which has no serialNumber,
    // used where a different body must fail.
    const std::string other =
        dir.Write("other.xml",
                  "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<deviceInfo version=\"1.0\" "
                  "xmlns=\"http://www.diduvoz.example/ver10\">\r\n\t<model>DV-IPC9999X</model>\r\n"
                  "</deviceInfo>\r\n");
    // A reply cut off inside <model>, for the well-formed XML check.
    const std::string malformed = dir.Write("malformed.xml", "<deviceInfo><model>DV-IPC2040");
    // How each case breaks: 503 fails status == 200; other.xml lacks DV-IPC2040 and has 0
    // serialNumber; in "body matches", DV-IPC9999X has X after four digits where the pattern wants
    // < or ]; a 2500 ms delay exceeds 1500 ms; alarms every 60 s miss a 3 s window, and every 1.5
    // s give at most two within 2 s; --ignore-unsubscribe keeps pushes coming; GetDeviceInfo's
    // Content-Type becomes text/xml while GetDateAndTime keeps application/xml.
    return {
        {"status",
         "step info\nshort GetDeviceInfo\nexpect status == 200\n",
         {"--status", "GetDeviceInfo=503"},
         {"got 503"}},
        {"header",
         "step info\nshort GetDeviceInfo\nexpect header Content-Type contains xml\n",
         {"--header", "GetDeviceInfo=Content-Type:text/plain"},
         {"text/plain"}},
        {"header exists",
         "step info\nshort GetDeviceInfo\nexpect header X-Build not-exists\n",
         {"--header", "GetDeviceInfo=X-Build:7"},
         {"X-Build not-exists: got"}},
        {"body contains",
         "step info\nshort GetDeviceInfo\nexpect body contains DV-IPC2040\n",
         {"--reply", "GetDeviceInfo=" + other},
         {"DV-IPC9999X"}},
        {"body matches",
         "step info\nshort GetDeviceInfo\n"
         "expect body matches <model[^>]*>(<!\\[CDATA\\[)?DV-IPC\\d{4}[<\\]]\n",
         {"--reply", "GetDeviceInfo=" + other},
         {"matches", "DV-IPC9999X"}},
        {"xml",
         "step info\nshort GetDeviceInfo\nexpect xml\n",
         {"--reply", "GetDeviceInfo=" + malformed},
         {"not well-formed XML"}},
        {"xpath",
         "step info\nshort GetDeviceInfo\nexpect xpath //model == DV-IPC2040\n",
         {"--reply", "GetDeviceInfo=" + other},
         {"DV-IPC9999X"}},
        {"count",
         "step info\nshort GetDeviceInfo\nexpect count //serialNumber == 1\n",
         {"--reply", "GetDeviceInfo=" + other},
         {"got 0"}},
        {"time",
         "step info\nshort GetDeviceInfo\nexpect time < 1500 ms\n",
         {"--delay", "GetDeviceInfo=2500"},
         {"took "}},
        // Every reply has the same content type: the one captured first holds later.
        {"capture used later",
         "step first\nshort GetDeviceInfo\ncapture type = header Content-Type\n"
         "step later\nshort GetDateAndTime\nexpect header Content-Type == {{type}}\n",
         {"--header", "GetDeviceInfo=Content-Type:text/xml"},
         {"{{type}}", "application/xml"}},
        {"expect pushed within",
         std::string(kSubscribeAlarm) +
             "step alarm\nexpect pushed path /SendAlarmStatus within 3 s\n",
         {"--alarm-every", "60"},
         {"/SendAlarmStatus"}},
        {"N pushed",
         std::string(kSubscribeAlarm) + "step alarms\nexpect pushed 3 kind pushed within 2 s\n",
         {"--alarm-every", "1.5"},
         {"expect pushed 3"}},
        {"no pushed after unsubscribe",
         std::string(kSubscribeAlarm) +
             "step alarm\nexpect pushed kind pushed within 3 s\n"
             "step unsubscribe\nlong SUBSCRIBE_Unsubscribe_test\nexpect status == 200\n"
             "expect no pushed within 1500 ms\n",
         {"--ignore-unsubscribe"},
         {"expect no pushed"}},
        {"pictures count",
         std::string(kSubscribeSmart) +
             "step event\nexpect pushed kind smart-event within 5 s\nexpect pictures == 3\n",
         {"--smart-targets", "1"},
         {"saved 2 pictures"}},
        {"pictures complete",
         std::string(kSubscribeSmart) +
             "step event\nexpect pushed kind smart-event within 5 s\nexpect pictures complete\n",
         {"--smart-broken-jpeg"},
         {"is not a whole JPEG"}},
    };
}

// The plain simulator the cases pass against; the breaking options come after these.
const std::vector<std::string> kPlain = {"--alarm-every", "0.2", "--smart-every", "0.5",
                                         "--push-while-subscribed"};

TEST(RunPlans, EveryExpectationKindFailsAgainstASimulatorThatBreaksIt) {
    TestDir dir;
    ASSERT_TRUE(dir.made());
    const std::vector<BreakCase> cases = BreakCases(dir);
    const std::string data = DataDir(dir);
    std::vector<std::string> plans;
    // Plan file i holds case i, named by its kind; the same files serve the passing run and each
    // breaking one.
    for (std::size_t i = 0; i < cases.size(); ++i)
        plans.push_back(dir.Write("case" + std::to_string(i) + ".plan",
                                  "plan " + std::string(cases[i].kind) + "\n" + cases[i].steps));
    {
        // All plans pass in one run first; the braces end this simulator, stopping it before any
        // breaking one starts.
        CSim plain(kPlain);
        const CliResult r = RunPlans(plain, data, plans, {"--json"});
        ASSERT_EQ(r.status, 0) << r.out << r.err << plain.Err();
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const BreakCase& c = cases[i];
        SCOPED_TRACE(c.kind);
        // A breaking option replaces the plain one of its name (each is given once).
        std::vector<std::string> args;
        // Copies kPlain minus the options named in breaks: an entry is valued when the next one
        // doesn't start with "--", and then both are kept or dropped together. With breaks
        // {"--alarm-every", "60"}, "--alarm-every 0.2" is dropped, "--smart-every 0.5" and
        // "--push-while-subscribed" are kept, then "--alarm-every 60" is appended.
        for (std::size_t k = 0; k < kPlain.size(); ++k) {
            const bool valued = k + 1 < kPlain.size() && kPlain[k + 1].rfind("--", 0) != 0;
            if (std::find(c.breaks.begin(), c.breaks.end(), kPlain[k]) == c.breaks.end()) {
                args.push_back(kPlain[k]);
                if (valued) args.push_back(kPlain[k + 1]);
            }
            // Skips the value just handled, whether it was kept or dropped.
            if (valued) ++k;
        }
        args.insert(args.end(), c.breaks.begin(), c.breaks.end());
        CSim broken(args);
        const CliResult r = RunPlans(broken, data, {plans[i]}, {"--json"});
        // Each broken case must end with status 10 and at least one failure message.
        EXPECT_EQ(r.status, 10) << r.out << r.err;
        const std::string failures = Failures(r.out);
        EXPECT_FALSE(failures.empty()) << r.out;
        for (const std::string& word : c.says)
            EXPECT_NE(failures.find(word), std::string::npos) << failures;
    }
}

}  // namespace
