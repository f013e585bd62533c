// "fleet DEVICES short": a rack of simulated devices, each with its own credentials.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

#include "CliProcess.h"
#include "cli/CliOptions.h"
#include "cli/FleetCommand.h"
#include "devicesim/ShortPortServer.h"
#include "shortconn/ShortConnection.h"
#include "tests/ClosedPort.h"
#include "tests/TestDir.h"

namespace {

// Rewinds first because the printer left the position at the end of what it wrote, then reads the
// whole temporary file in 4096-byte chunks.
std::string ReadAll(std::FILE* f) {
    std::rewind(f);
    std::string bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    return bytes;
}

// Parses one JSON value per newline-terminated line. ordered_json keeps key order for the check
// that 'device' comes right after 'kind', and any text after the last newline fails the test.
std::vector<nlohmann::ordered_json> JsonLines(const std::string& out) {
    std::vector<nlohmann::ordered_json> lines;
    std::size_t from = 0;
    for (std::size_t nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(nlohmann::ordered_json::parse(out.substr(from, nl - from)));
    EXPECT_EQ(from, out.size()) << "output must end with a complete line";
    return lines;
}

// Three devices that each know only their own user and password, and one that is not there.
class FleetShort : public ::testing::Test {
protected:
    // Each server accepts only its own user with 'pw-' plus that user's name, so a device answers
    // 200 only to its own password. The devices file starts with a comment line, ends cam-c's line
    // with CRLF and gives every device long port 1, so reading it must cope with both line
    // endings.
    void SetUp() override {
        const char* users[] = {"alice", "bob", "carol"};
        for (int k = 0; k < 3; ++k) {
            servers[k].SetCredentials(users[k], std::string("pw-") + users[k]);
            ASSERT_TRUE(servers[k].Start("127.0.0.1", 0));
        }
        // closed supplies a port with nothing listening on it, for cam-gone, the device that must
        // fail to connect.
        ASSERT_NE(closed.port(), 0);
        devices = dir.Write("rack.txt",
                            "# name address long short user\n"
                            "cam-a 127.0.0.1 1 " +
                                Port(0) + " alice\ncam-b 127.0.0.1 1 " + Port(1) +
                                " bob\ncam-c 127.0.0.1 1 " + Port(2) +
                                " carol\r\ncam-gone 127.0.0.1 1 " + closed.text() + " dave\n");
    }
    std::string Port(int k) const { return std::to_string(servers[k].Port()); }
    // The password file is set to 0600; the refusal test below shows that a file also readable by
    // its group is rejected.
    std::string Passwords(const std::string& text) const {
        const std::string file = dir.Write("pw.txt", text);
        EXPECT_EQ(::chmod(file.c_str(), 0600), 0);
        return file;
    }

    TestDir dir;
    devsim::CShortPortServer servers[3];
    ClosedPort closed;
    std::string devices;
};

TEST_F(FleetShort, EachDeviceAnsweredWithItsOwnPasswordAndSummarised) {
    // bob's line is missing, so the "*" line's wrong password goes to him.
    const std::string pw = Passwords("cam-a pw-alice\ncam-c pw-carol\n* not-bobs\n");
    CliOptions options;
    std::string error;
    ASSERT_TRUE(ParseCliArgs({"--json", "--password-file", pw, "fleet", devices, "short",
                              "GetDeviceInfo", "--reply-timeout", "5"},
                             nullptr, options, error))
        << error;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    // The printer writes into the two temporary files, so RunFleet runs in this process and its
    // output can be read back afterwards.
    CPrinter printer(true, false, out, err);
    const int status = RunFleet(options, dir.path(), printer);
    const std::string outText = ReadAll(out);
    const std::string errText = ReadAll(err);
    (void)std::fclose(out);
    (void)std::fclose(err);

    // The first failing device in the file's order decides: bob's 401, before the gone one's 5.
    EXPECT_EQ(status, kExitCheckFailed);
    std::map<std::string, long> replyStatus;
    std::vector<nlohmann::ordered_json> summaries;
    nlohmann::ordered_json end;
    for (const auto& line : JsonLines(outText)) {
        // Every line needs at least two keys, because the device check below reads the second key
        // through std::next.
        ASSERT_GE(line.size(), 2u) << line;
        const std::string kind = line["kind"];
        if (kind == "end") {
            end = line;
            continue;
        }
        // Every device's line names it, right after its kind.
        EXPECT_EQ(std::next(line.begin()).key(), "device") << line;
        // The map keeps one status per device; a device with two replies would keep only its last
        // one.
        if (kind == "reply") replyStatus[line["device"]] = line["status"];
        if (kind == "device-summary") summaries.push_back(line);
        // Only cam-gone may produce an error line, carrying the short-send failure message and its
        // own exit status.
        if (kind == "error") {
            EXPECT_EQ(line["device"], "cam-gone");
            EXPECT_EQ(line["message"], kMsgShortSendFail);
            EXPECT_EQ(line["exit"], kExitSendFailed);
        }
    }
    EXPECT_EQ(replyStatus,
              (std::map<std::string, long>{{"cam-a", 200}, {"cam-b", 401}, {"cam-c", 200}}));
    EXPECT_EQ(errText, std::string("cam-gone: ") + kMsgShortSendFail + "\n");
    // Neither stream may contain 'pw-', so no password from the file or server setup shows up in
    // the output.
    EXPECT_EQ(errText.find("pw-"), std::string::npos);
    EXPECT_EQ(outText.find("pw-"), std::string::npos);

    // Summaries must come in the devices file's order. cam-gone counts as not connected, with one
    // error and no replies; each of the others has one reply and its own exit status.
    const struct {
        const char* device;
        bool connected;
        long replies;
        long errors;
        int exit;
    } expected[] = {
        {"cam-a", true, 1, 0, kExitOk},
        {"cam-b", true, 1, 0, kExitCheckFailed},
        {"cam-c", true, 1, 0, kExitOk},
        {"cam-gone", false, 0, 1, kExitSendFailed},
    };
    ASSERT_EQ(summaries.size(), std::size(expected));
    std::uint64_t bytes = 0;
    for (std::size_t k = 0; k < summaries.size(); ++k) {
        const auto& s = summaries[k];
        EXPECT_EQ(s["device"], expected[k].device);
        EXPECT_EQ(s["connected"], expected[k].connected) << s;
        EXPECT_EQ(s["replies"], expected[k].replies) << s;
        EXPECT_EQ(s["errors"], expected[k].errors) << s;
        EXPECT_EQ(s["exit"], expected[k].exit) << s;
        EXPECT_EQ(s["reason"], "done") << s;
        // A byte count above zero must go with a connection: a device that never connected reports
        // zero bytes.
        EXPECT_EQ(s["bytes"] > 0, expected[k].connected) << s;
        bytes += s["bytes"].get<std::uint64_t>();
    }
    EXPECT_EQ(end["devices"], 4);
    EXPECT_EQ(end["connected"], 3);
    EXPECT_EQ(end["replies"], 3);
    EXPECT_EQ(end["errors"], 1);
    // The end line's byte total must equal the sum of the per-device byte counts collected above.
    EXPECT_EQ(end["bytes"], bytes);
    EXPECT_EQ(end["exit"], kExitCheckFailed);
    // Each live server saw exactly one request, including cam-b, whose request was answered with
    // 401.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(servers[k].RequestCount(), 1u) << k;
}

// With --pair, each device must answer twice, one answer being a pair-reply with status 200. Each
// server's last request must be /SetDateAndTime, which shows the second request went to the same
// device as the first.
TEST_F(FleetShort, PairedRequestsGoToTheirOwnDevice) {
    const std::string pw = Passwords("cam-a pw-alice\ncam-b pw-bob\n");
    const std::string two =
        dir.Write("two.txt", "cam-a 127.0.0.1 1 " + Port(0) + " alice\ncam-b 127.0.0.1 1 " +
                                 Port(1) + " bob\n");
    const CliResult r = RunCli({"--json", "--data-dir", dir.path(), "--password-file", pw, "fleet",
                                two, "short", "GetDateAndTime", "--pair"});
    ASSERT_EQ(r.status, kExitOk) << r.err;
    std::map<std::string, int> pairReplies;
    long summaries = 0;
    for (const auto& line : JsonLines(r.out)) {
        if (line["kind"] == "pair-reply") {
            EXPECT_EQ(line["status"], 200) << line;
            ++pairReplies[line["device"]];
        }
        if (line["kind"] != "device-summary") continue;
        ++summaries;
        EXPECT_EQ(line["replies"], 2) << line;
        EXPECT_EQ(line["exit"], kExitOk) << line;
    }
    EXPECT_EQ(summaries, 2);
    EXPECT_EQ(pairReplies, (std::map<std::string, int>{{"cam-a", 1}, {"cam-b", 1}}));
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(servers[k].RequestCount(), 2u) << k;
        const auto last = servers[k].LastRequest();
        ASSERT_TRUE(last.has_value());
        EXPECT_EQ(last->path, "/SetDateAndTime") << k;
    }
}

// In text mode a header line ends in '<device>: reply, ' and the raw HTTP reply starts on the next
// line, with the status code at offset 9, right after 'HTTP/1.1 '.
TEST_F(FleetShort, TheExecutablePrintsEachReplyUnderItsDeviceInText) {
    // No password file: the environment's password, which only carol's device takes.
    const CliResult r =
        RunCli({"--data-dir", dir.path(), "fleet", devices, "short", "GetDeviceInfo"},
               {"DIDUVOZ_PASSWORD=pw-carol"});
    EXPECT_EQ(r.status, kExitCheckFailed) << r.err;
    for (const char* device : {"cam-a", "cam-b", "cam-c"}) {
        const std::string header = std::string("] ") + device + ": reply, ";
        const std::size_t at = r.out.find(header);
        ASSERT_NE(at, std::string::npos) << device << "\n" << r.out;
        // The reply follows its header line.
        const std::size_t next = r.out.find('\n', at) + 1;
        EXPECT_EQ(r.out.compare(next, 9, "HTTP/1.1 "), 0) << r.out.substr(next, 40);
        const bool isCarol = std::string(device) == "cam-c";
        EXPECT_EQ(r.out.compare(next + 9, 3, isCarol ? "200" : "401"), 0) << device;
    }
    EXPECT_EQ(r.err, std::string("cam-gone: ") + kMsgShortSendFail + "\n");
    // The unreachable device's summary is matched as a whole line; its exit 5 is the status that
    // the JSON test expects as kExitSendFailed.
    EXPECT_NE(r.out.find("\ncam-gone: never connected, 0 replies, 0 pushed, 0 pictures, 0 bytes, "
                         "1 errors, exit 5 (done)\n"),
              std::string::npos)
        << r.out;
    // Three of the four devices connected, as in the in-process JSON run.
    EXPECT_NE(r.out.find("] total: 4 devices, 3 connected, 3 replies"), std::string::npos) << r.out;
}

// Each case must end with the usage status, start its standard error with the given text and print
// nothing on standard output; afterwards no server may have seen a request.
TEST_F(FleetShort, BadDevicesOrPasswordFilesStopBeforeAnyExchange) {
    // A password file its group may read must be refused before any device is contacted.
    const std::string open = dir.Write("open.txt", "* pw-alice\n");
    ASSERT_EQ(::chmod(open.c_str(), 0640), 0);
    const std::string bad = dir.Write("bad.txt", "cam-a 127.0.0.1 1 " + Port(0) +
                                                     " alice\n"
                                                     "cam-a 127.0.0.1 1 " +
                                                     Port(1) + " bob\n");
    const struct {
        std::vector<std::string> args;
        std::string errStarts;
    } cases[] = {
        {{"--password-file", open, "fleet", devices, "short", "GetDeviceInfo"},
         "The password file " + open},
        {{"fleet", bad, "short", "GetDeviceInfo"},
         bad + ":2: the name cam-a is already on line 1\n"},
        {{"fleet", dir / "none.txt", "short", "GetDeviceInfo"},
         "Cannot read the devices file " + (dir / "none.txt")},
        {{"--ip", "127.0.0.1", "fleet", devices, "short", "GetDeviceInfo"},
         "diduvoz-cli: fleet takes addresses, ports and users from DEVICES\n"},
    };
    for (const auto& c : cases) {
        // --data-dir goes first in every case, so each refusal comes from the case's own
        // arguments.
        std::vector<std::string> args{"--data-dir", dir.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.status, kExitUsage) << c.errStarts;
        EXPECT_EQ(r.err.rfind(c.errStarts, 0), 0u) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // No server saw a request in any case, so every one of these checks happens before the first
    // connection.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(servers[k].RequestCount(), 0u) << k;
}

}  // namespace
