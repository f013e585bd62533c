// diduvoz-cli run: plans against the simulator's short port, judged by their exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliProcess.h"
#include "devicesim/ShortPortServer.h"
#include "tests/TestDir.h"

namespace {

// Each test gets a fresh TestDir and a fresh simulator, so request counts start at zero and plan
// files from another test are never seen.
class CliRun : public ::testing::Test {
protected:
    // Port 0 is passed, and Run reads the listening port back through Port(); if the simulator
    // cannot start, the test stops here instead of timing out against nothing.
    void SetUp() override { ASSERT_TRUE(server.Start("127.0.0.1", 0)); }

    // Every call writes the plan to the same t.plan in the test folder, so messages name it as
    // "t.plan:<line>"; the extra arguments in more go after the fixed connection settings.
    CliResult Run(const std::string& planText, std::vector<std::string> more = {}) {
        const std::string planFile = dir.Write("t.plan", planText);
        std::vector<std::string> args{"run",        planFile,       "--ip",
                                      "127.0.0.1",  "--short-port", std::to_string(server.Port()),
                                      "--data-dir", dir.path()};
        args.insert(args.end(), more.begin(), more.end());
        return RunCli(args);
    }

    TestDir dir;
    devsim::CShortPortServer server;
};

TEST_F(CliRun, ExitStatusSaysHowTheRunWent) {
    struct Case {
        const char* name;
        std::string plan;
        int status;
        const char* said;  // in the output or on standard error
        std::size_t requests;
    };
    // Status 0 is a pass, 10 a failed expectation, 2 a plan mistake and 3 an unknown interface;
    // the last two expect zero requests, so both are caught before anything reaches the simulator.
    const Case cases[] = {
        {"passed", "step info\nshort GetDeviceInfo\nexpect status == 200\n", 0, "PASS", 1},
        {"an expectation failed", "step info\nshort GetDeviceInfo\nexpect status == 404\n", 10,
         "FAIL", 1},
        {"a plan mistake is named with its place",
         "step info\nshort GetDeviceInfo\nexpect stauts == 200\n", 2, "t.plan:3", 0},
        {"an unknown interface is found before anything is sent",
         "step info\nshort GetDeviceInfo\nstep two\nshort NoSuchThing\n", 3, "t.plan:3", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The simulator is shared by all cases in the loop, so each case checks only the requests
        // added since it began.
        const std::size_t before = server.RequestCount();
        const CliResult r = Run(c.plan);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // The expected word may be on either stream, so both are searched as one text.
        EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
        EXPECT_EQ(server.RequestCount() - before, c.requests);
    }
}

// A Password entry in the --env file makes the run fail with status 2 and a message naming
// DIDUVOZ_PASSWORD; the zero request count shows this is decided before connecting.
TEST_F(CliRun, EnvironmentFileMayNotHoldThePassword) {
    const std::string env = dir.Write("cam.env", "address = 127.0.0.1\nPassword = x\n");
    const CliResult r = Run("step info\nshort GetDeviceInfo\n", {"--env", env});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("DIDUVOZ_PASSWORD"), std::string::npos) << r.err;
    EXPECT_EQ(server.RequestCount(), 0u);
}

}  // namespace
