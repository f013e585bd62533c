// diduvoz-cli's list and short commands, run as a process against the simulator's short port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "CliProcess.h"
#include "ExportKeys.h"
#include "Version.h"
#include "devicesim/ShortPortServer.h"
#include "shortconn/ShortConnection.h"
#include "tests/CannedReplyServer.h"
#include "tests/ClosedPort.h"
#include "tests/TestDir.h"
#include "tests/TestPki.h"

namespace {

// Splits the output at each newline and parses every line as JSON, which throws on a malformed
// line; text after the last newline is not parsed, and the expectation below flags it. Empty
// output gives no lines and passes.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::size_t from = 0;
    for (std::size_t nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(nlohmann::json::parse(out.substr(from, nl - from)));
    EXPECT_EQ(from, out.size()) << "output must end with a complete line";
    return lines;
}

// Same fixture as the run tests: a private data folder and a simulator on its own port, started
// fresh for each test.
class CliShort : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start("127.0.0.1", 0)); }

    // Settings pointing at the simulator; the data dir has no trees, so the built-in table serves.
    std::vector<std::string> Args(std::vector<std::string> rest, int port = -1) const {
        // A negative port means the simulator's; tests pass another port to reach a closed port or
        // a separate TLS server.
        std::vector<std::string> args{
            "--ip",         "127.0.0.1",
            "--short-port", std::to_string(port < 0 ? server.Port() : port),
            "--data-dir",   dir.path()};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    }

    TestDir dir;
    devsim::CShortPortServer server;
};

TEST(CliHelp, DocumentsEveryOptionAndExitStatus) {
    // Help goes to standard output with status 0 and nothing on standard error; each option,
    // command and environment name below must appear in it.
    const CliResult r = RunCli({"--help"});
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty());
    for (const char* word : {"list",
                             "short",
                             "long",
                             "--short",
                             "--long",
                             "--request-file",
                             "--pair",
                             "--pair-edit",
                             "--for",
                             "--until-events",
                             "--reply-wait",
                             "--full",
                             "--ip",
                             "--user",
                             "--long-port",
                             "--short-port",
                             "--data-dir",
                             "--json",
                             "--raw",
                             "--version",
                             "DIDUVOZ_PASSWORD",
                             "192.168.226.64",
                             "580297",
                             "--reply-timeout",
                             "run",
                             "--env",
                             "--var",
                             "--report-junit",
                             "--report-tap",
                             "--report-json",
                             "--bail",
                             "--step",
                             "--repeat"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    // Exit statuses 0 to 8 each appear as a table row, a newline, two spaces, the number and two
    // spaces; 10 and 130 are matched with "run" after them, so their rows must name that command.
    for (int status = 0; status <= 8; ++status)
        EXPECT_NE(r.out.find("\n  " + std::to_string(status) + "  "), std::string::npos)
            << "exit status " << status;
    for (const char* status : {"\n  9  ", "\n  10 run", "\n  130 run"})
        EXPECT_NE(r.out.find(status), std::string::npos) << status;
}

TEST(CliHelp, VersionFromTheBuild) {
    // Before any command and without one: nothing else is read.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"list", "--version"}}) {
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "diduvoz-cli " DIDUVOZ_VERSION "\n");
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
}

TEST(CliUsage, BadCommandLinesExitTwoWithAReason) {
    // Every case must end with status 2, a reason on standard error and nothing on standard
    // output, so a script can tell a bad command line from a failed exchange.
    const std::vector<std::vector<std::string>> cases = {
        {},                                    // no command
        {"frobnicate"},                        // unknown command
        {"list", "--short", "--long"},         // exclusive
        {"short"},                             // no name
        {"short", "A", "B"},                   // two names
        {"long"},                              // no subscription
        {"long", "X", "--pair"},               // option of another command
        {"short", "X", "--for", "3"},          // option of another command
        {"--long-port", "80a", "list"},        // ports are decimal, as in the window
        {"long", "X", "--until-events", "0"},  // at least one event
        {"long", "X", "--for", "-1"},
        {"--ip"},                // value missing
        {"list", "--json=yes"},  // flag with a value
        {"--data-dir", "/nonexistent/diduvoz", "list"},
        {"short", "X", "--reply-timeout", "0"},  // no limit at all is not offered
        {"short", "X", "--reply-timeout", "ten"},
        {"list", "--reply-timeout", "3"},  // an option of short
    };
    for (const auto& args : cases) {
        const CliResult r = RunCli(args);
        std::string line;
        // The arguments are joined with spaces only to name the failing case in the messages.
        for (const auto& a : args) line += a + " ";
        EXPECT_EQ(r.status, 2) << line;
        EXPECT_FALSE(r.err.empty()) << line;
        EXPECT_TRUE(r.out.empty()) << line;
    }
}

TEST_F(CliShort, ListShowsTheShortCatalogueWithPairsAndChannels) {
    // A '&' in the file name joins an interface to its pair, and a "_ch" ending marks a channel
    // interface, as the expectations below show; the empty file still counts as an interface.
    dir.Write("protocol_short/Device/GetDeviceName&SetDeviceName.xml", "");
    dir.Write("protocol_short/Video/GetSnapshot_ch.xml", "<a/>");
    const CliResult r = RunCli({"--data-dir", dir.path(), "--json", "list", "--short"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = JsonLines(r.out);
    // At least three modules: the two written here and the built-in System.
    ASSERT_GE(lines.size(), 3u);
    // Directory modules first, in name order, then the built-in ones.
    EXPECT_EQ(lines[0]["name"], "Device");
    EXPECT_EQ(lines[0]["number"], 0);
    EXPECT_EQ(
        lines[0]["interfaces"][0],
        (nlohmann::json{{"name", "GetDeviceName"}, {"pair", "SetDeviceName"}, {"channel", false}}));
    EXPECT_EQ(lines[1]["name"], "Video");
    EXPECT_EQ(lines[1]["interfaces"][0]["channel"], true);
    EXPECT_EQ(lines[2]["name"], "System");
    for (const auto& line : lines) EXPECT_EQ(line["connection"], "short");
}

// With no --data-dir, a build run uses the folder of the executable; rfind(x, 0) == 0 is the
// "starts with" test used throughout.
TEST(CliDataFolder, BesideItselfInABuildAndPerUserWhenInstalled) {
    // The build folder: trees beside the executable, the folder named in list's header.
    const std::string buildBin = std::filesystem::path(DIDUVOZ_CLI_PATH).parent_path().string();
    const CliResult build = RunCli({"list", "--long"});
    ASSERT_EQ(build.status, 0) << build.err;
    EXPECT_EQ(build.out.rfind("data folder: " + buildBin + "\n", 0), 0u) << build.out;

    // An installation: the executable in bin/, the samples in share/diduvoz.
    TestDir root;
    TestDir xdg;
    const std::string exe = root / "bin/diduvoz-cli";
    std::filesystem::create_directories(root / "bin");
    // A copy of the executable in root/bin beside root/share/diduvoz is taken as an installation,
    // so its data folder becomes DidUvoz under XDG_DATA_HOME.
    std::filesystem::copy_file(DIDUVOZ_CLI_PATH, exe);
    root.Write("share/diduvoz/protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml",
               "<shipped/>");
    const std::string userDir = xdg / "DidUvoz";
    const CliResult installed =
        RunCli({"list", "--long"}, {"XDG_DATA_HOME=" + xdg.path()}, 15000, exe);
    ASSERT_EQ(installed.status, 0) << installed.err;
    // The whole output is compared: the header with the per-user folder, then the one shipped
    // subscription with its interface name in parentheses.
    EXPECT_EQ(installed.out,
              "data folder: " + userDir +
                  "\nlong Subscribe\n  SUBSCRIBE_SetSubscribe_test  (SetSubscribe)\n");
    // The shipped sample is copied into the per-user folder, and nothing is created beside the
    // installed executable.
    EXPECT_EQ(TestDir::Read(userDir + "/protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml"),
              "<shipped/>");
    EXPECT_FALSE(std::filesystem::exists(root / "bin/protocol_long"));

    // --data-dir still wins.
    const CliResult given =
        RunCli({"--data-dir", root.path(), "list"}, {"XDG_DATA_HOME=" + xdg.path()}, 15000, exe);
    // --data-dir overrides the per-user folder even for the installed copy with XDG_DATA_HOME set.
    EXPECT_EQ(given.out.rfind("data folder: " + root.path() + "\n", 0), 0u) << given.out;
}

// A case for ExitStatusesAndMessages: closedPort sends the CLI to a port nothing listens on, an
// empty err leaves standard error unchecked unless status is 0, and requestsOnWire counts what
// reached the simulator.
struct ShortCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool closedPort;
    int status;
    const char* outStarts;  // nullptr: no standard output
    std::string err;
    std::size_t requestsOnWire;
};

// host.txt carries a Host header naming an address other than --ip, and noline.txt has no "HTTP/1"
// request line; both are refused before sending.
TEST_F(CliShort, ExitStatusesAndMessages) {
    dir.Write("host.txt",
              "POST /GetDeviceInfo HTTP/1.1\r\nAuthorization: Basic YWRtaW46NTgwMjk3\r\n"
              "Host: 127.0.0.2\r\n\r\n");
    dir.Write("noline.txt", "hello\r\n\r\n");
    const std::vector<ShortCase> cases = {
        {"200", {"short", "GetDeviceInfo"}, {}, false, 0, "HTTP/1.1 200 OK\r\n", "", 1},
        {"401 from a wrong password",
         {"short", "GetDeviceInfo"},
         {"DIDUVOZ_PASSWORD=wrong"},
         false,
         1,
         "HTTP/1.1 401",
         "",
         1},
        {"refused port",
         {"short", "GetDeviceInfo"},
         {},
         true,
         5,
         nullptr,
         std::string(kMsgShortSendFail) + "\n",
         0},
        {"Host line of another address",
         {"short", "GetDeviceInfo", "--request-file", dir / "host.txt"},
         {},
         false,
         4,
         nullptr,
         std::string(kMsgHostHeaderError) + "\n",
         0},
        {"no request line",
         {"short", "GetDeviceInfo", "--request-file", dir / "noline.txt"},
         {},
         false,
         2,
         nullptr,
         "The request text has no request line (\"HTTP/1\"); nothing sent.\n",
         0},
        {"unreadable request file",
         {"short", "GetDeviceInfo", "--request-file", dir / "missing.txt"},
         {},
         false,
         2,
         nullptr,
         "Cannot read the request file " + dir / "missing.txt" + "\n",
         0},
        {"unknown interface",
         {"short", "NoSuchThing"},
         {},
         false,
         3,
         nullptr,
         "Unknown interface: NoSuchThing\n",
         0},
        {"--pair without a paired interface",
         {"short", "GetDeviceInfo", "--pair"},
         {},
         false,
         7,
         "HTTP/1.1 200 OK\r\n",
         "",
         1},
        {"--pair-edit that fails sends nothing paired",
         {"short", "GetDateAndTime", "--pair-edit", "exit 3"},
         {},
         false,
         7,
         "HTTP/1.1 200 OK\r\n",
         "The --pair-edit command failed (exit status 3); the paired request was not sent.\n",
         1},
    };
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server.RequestCount();
        // A ClosedPort is made for every case, but its port is used only when closedPort is set.
        const ClosedPort closed;
        // The extra environment goes on top of the inherited one, from which DIDUVOZ_PASSWORD has
        // been removed, so only the 401 case supplies a password.
        const CliResult r = RunCli(Args(c.args, c.closedPort ? closed.port() : -1), c.env);
        EXPECT_EQ(r.status, c.status);
        if (c.outStarts) {
            // Only the start of standard output is compared, since the reply body follows the
            // status line.
            EXPECT_EQ(r.out.rfind(c.outStarts, 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.out, "");
        }
        // With status 0, standard error must be empty; other cases with no message given may write
        // anything there.
        if (!c.err.empty() || c.status == 0) {
            EXPECT_EQ(r.err, c.err);
        }
        // The simulator's count runs across all cases, so each case compares only what it added.
        EXPECT_EQ(server.RequestCount() - before, c.requestsOnWire);
    }
}

TEST_F(CliShort, StatusOtherThan200IsOneAndJsonCarriesIt) {
    // Any status other than 200 gives exit 1; in JSON, a request line and a reply line carrying
    // 500 are expected.
    server.SetStatusOverride(500);
    const CliResult r = RunCli(Args({"--json", "short", "GetDeviceInfo"}));
    EXPECT_EQ(r.status, 1);
    const auto lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["kind"], "request");
    EXPECT_EQ(lines[0]["path"], "/GetDeviceInfo");
    EXPECT_FALSE(lines[0].contains("text"));  // it would carry the password
    EXPECT_EQ(lines[1]["kind"], "reply");
    EXPECT_EQ(lines[1]["status"], 500);
    EXPECT_EQ(lines[1]["path"], "/GetDeviceInfo");
}

// "2026-12-14T14:49:27.849+0000" as milliseconds into its day.
long long MsOfDay(const std::string& stamp) {
    int h = 0, m = 0, sec = 0, ms = 0;
    EXPECT_EQ(std::sscanf(stamp.c_str() + 11, "%d:%d:%d.%d", &h, &m, &sec, &ms), 4) << stamp;
    return ((h * 60LL + m) * 60 + sec) * 1000 + ms;
}

TEST_F(CliShort, JsonLinesCarryTheWiresTimesAndTheLatency) {
    // The simulator holds each reply for 400 ms, so both the reported latency and the gap between
    // the two time stamps must be at least that, and within 5 ms of each other.
    server.SetDelay(std::chrono::milliseconds(400));
    const CliResult r = RunCli(Args({"--json", "short", "GetDeviceInfo"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    const long long apart = MsOfDay(lines[1]["time"]) - MsOfDay(lines[0]["time"]);
    const long long latency = lines[1]["latency-ms"];
    EXPECT_GE(latency, 400);
    // The request is stamped when it went out, not after its reply came back.
    EXPECT_GE(apart, 400);
    EXPECT_LE(std::llabs(apart - latency), 5);
}

TEST_F(CliShort, AutoShowsTheRefusedAttemptWithoutCredentialsBeforeTheDigestReply) {
    // The simulator demands SHA-256 Digest, so Auto's first try without credentials gets 401,
    // shown as an "attempt" line between the request and the final 200 reply.
    server.SetDigest(devsim::DigestAlgorithm::Sha256);
    const CliResult r = RunCli(Args({"--json", "short", "GetDeviceInfo", "--auth", "auto"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0]["kind"], "request");
    EXPECT_EQ(lines[1]["kind"], "attempt");
    EXPECT_EQ(lines[1]["scheme"], "None");
    EXPECT_EQ(lines[1]["status"], 401);
    EXPECT_EQ(lines[2]["kind"], "reply");
    EXPECT_EQ(lines[2]["status"], 200);
    // The request the simulator saw last is the retry, and its Authorization header is a Digest
    // one.
    EXPECT_EQ(server.LastRequest()->HeaderValues("Authorization")[0].rfind("Digest ", 0), 0u);

    // Basic, the default, is refused by this device; the text mode names Auto's first attempt.
    EXPECT_EQ(RunCli(Args({"short", "GetDeviceInfo"})).status, 1);
    const CliResult text = RunCli(Args({"short", "GetDeviceInfo", "--auth", "auto"}));
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.err.find("The request without credentials was refused (401); sent again with "
                            "Digest."),
              std::string::npos)
        << text.err;
}

TEST_F(CliShort, HttpsVerifiesAndNamesTheReason) {
    // A self-signed certificate is made in a folder of its own, and a second simulator serves TLS
    // with it on its own port.
    TestDir pkiDir;
    TestPkiFiles pki;
    ASSERT_TRUE(MakeTestPki(pkiDir.path(), pki));
    devsim::CShortPortServer tls;
    tls.SetTls(pki.selfCert, pki.selfKey);
    ASSERT_TRUE(tls.Start());
    const int port = tls.Port();
    const struct {
        std::vector<std::string> options;
        int status;
        const char* err;
    } cases[] = {
        {{"--https"}, 5, "self-signed"},
        {{"--https", "--insecure"}, 0, ""},
        {{"--https", "--ca", pki.selfCert}, 0, ""},
        {{"--insecure"}, 2, "--ca and --insecure go with --https"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> rest{"short", "GetDeviceInfo"};
        rest.insert(rest.end(), c.options.begin(), c.options.end());
        const CliResult r = RunCli(Args(rest, port));
        // The last option of each case names it in the failure message.
        EXPECT_EQ(r.status, c.status) << c.options.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST_F(CliShort, RequestGoesOutAsTheWindowComposesIt) {
    // The password is given explicitly, and the simulator's last request must have the path as
    // target and exactly one Authorization header.
    const CliResult r = RunCli(Args({"short", "GetDeviceInfo"}, -1), {"DIDUVOZ_PASSWORD=580297"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto wire = server.LastRequest();
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->target, "/GetDeviceInfo");
    ASSERT_EQ(wire->HeaderValues("Authorization").size(), 1u);
    EXPECT_EQ(wire->HeaderValues("Authorization")[0], "Basic YWRtaW46NTgwMjk3");  // admin:580297
    // The reply is printed as received: headers with CR LF, then the body.
    EXPECT_NE(r.out.find("\r\n\r\n<?xml"), std::string::npos);
}

TEST_F(CliShort, PairRoundTripSendsTheEditedReplyToTheSetInterface) {
    // The sed command rewrites the Get reply's time zone, and that edited reply becomes the body
    // of the paired SetDateAndTime, giving four JSON lines: request, reply, pair-request and
    // pair-reply.
    const CliResult r = RunCli(
        Args({"--json", "short", "GetDateAndTime", "--pair-edit", "sed 's/GMT+08:00/GMT-03:00/'"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["kind"], "request");
    EXPECT_EQ(lines[1]["kind"], "reply");
    EXPECT_EQ(lines[2]["kind"], "pair-request");
    EXPECT_EQ(lines[2]["path"], "/SetDateAndTime");
    // Shown as the history keeps it: the Authorization value is the password in Base64.
    const std::string pairText = lines[2]["text"];
    // The pair-request text keeps its Authorization line but with the value masked, and the Base64
    // credentials do not appear anywhere in it.
    EXPECT_NE(pairText.find("Authorization: Basic ********\r\n"), std::string::npos);
    EXPECT_EQ(pairText.find("YWRtaW46"), std::string::npos);
    EXPECT_EQ(lines[3]["kind"], "pair-reply");
    EXPECT_EQ(lines[3]["status"], 200);

    using history::Connection;
    using history::Kind;
    // Each line's keys, direction and connection must match what the window's history exports for
    // the same kind on the short connection; the first request line leaves out "text".
    ExpectOneStory(lines, {
                              // Its text would carry the password.
                              {Kind::Request, Connection::Short, {}, {"text"}},
                              {Kind::Reply, Connection::Short, {}, {}},
                              {Kind::PairRequest, Connection::Short, {}, {}},
                              {Kind::PairReply, Connection::Short, {}, {}},
                          });

    // Exactly two requests, the Get and then the Set, so the last one is the Set with the edited
    // body.
    ASSERT_EQ(server.RequestCount(), 2u);
    const auto set = server.LastRequest();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->path, "/SetDateAndTime");
    EXPECT_NE(set->body.find("GMT-03:00"), std::string::npos);
    EXPECT_EQ(set->body.find("GMT+08:00"), std::string::npos);
    // The reply of the Get became the body of the Set.
    EXPECT_NE(set->body.find("<synchronizeInfo>"), std::string::npos);
}

TEST_F(CliShort, PairWithoutEditPrintsBothRepliesInText) {
    const CliResult r = RunCli(Args({"short", "GetDateAndTime", "--pair"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // Searching from position 1 skips the first status line and finds the second reply's; the
    // <statusString> after it comes from the Set's reply.
    const std::size_t second = r.out.find("HTTP/1.1 200 OK", 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(r.out.find("<statusString>", second), std::string::npos);
    EXPECT_EQ(server.RequestCount(), 2u);
}

// A reply that breaks off is printed as far as it came, the note goes to standard error, the
// run fails with its own status and the fragment is never sent on as the paired Set.
TEST(CliShortIncomplete, BrokenOffReplyExitsEightAndSendsNoPair) {
    // The canned reply promises 1000 body bytes, sends 44 and then resets the connection.
    const std::string fragment(44, 'f');
    CannedReplyServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + fragment,
                             CannedReplyServer::End::Reset);
    ASSERT_GT(server.Port(), 0);
    TestDir dir;
    const CliResult r = RunCli({"--ip", "127.0.0.1", "--short-port", server.PortText(),
                                "--data-dir", dir.path(), "short", "GetDateAndTime", "--pair"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(fragment), std::string::npos);
    EXPECT_EQ(r.err, "The reply broke off after 44 of 1000 body bytes.\n");
    // Only one request was read, so the partial Get reply was not sent on as a Set despite --pair.
    EXPECT_EQ(server.RequestsRead(), 1);

    // The same canned server is asked again without --pair; in JSON the broken reply is followed
    // by an error line.
    const CliResult json = RunCli({"--ip", "127.0.0.1", "--short-port", server.PortText(),
                                   "--data-dir", dir.path(), "--json", "short", "GetDateAndTime"});
    EXPECT_EQ(json.status, 8);
    const auto lines = JsonLines(json.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["kind"], "request");
    EXPECT_EQ(lines[1]["kind"], "reply");
    EXPECT_EQ(lines[2]["kind"], "error");
}

// The limit reached after the request went out says so, with its own status, not "Send fail".
TEST(CliShortIncomplete, NoReplyWithinTheLimitExitsEight) {
    // The canned server reads the request and never answers, so --reply-timeout 1 runs out after
    // the request went out.
    CannedReplyServer server("", CannedReplyServer::End::Hold);
    TestDir dir;
    const CliResult r =
        RunCli({"--ip", "127.0.0.1", "--short-port", server.PortText(), "--data-dir", dir.path(),
                "short", "Reboot", "--reply-timeout", "1"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "No reply within 1 s; the request was sent and may have been applied\n");
    EXPECT_EQ(server.RequestsRead(), 1);
}

// A device that took the whole Reboot and then closed may have rebooted: exit 8, not 5, so a
// script that retries on "Send fail" does not reboot it twice.
TEST(CliShortIncomplete, CloseAfterTheWholeRequestExitsEight) {
    // The canned server reads the whole request and closes without replying; one request read
    // confirms it arrived.
    CannedReplyServer server("", CannedReplyServer::End::Close);
    TestDir dir;
    const CliResult r = RunCli({"--ip", "127.0.0.1", "--short-port", server.PortText(),
                                "--data-dir", dir.path(), "short", "Reboot"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err,
              "The device closed the connection without a reply; the request was sent and may "
              "have been applied\n");
    EXPECT_EQ(server.RequestsRead(), 1);
}

// The lookup runs in a network namespace of the test's own, where no name server can be
// reached, so no packet leaves the machine.
TEST(CliShortIncomplete, UnresolvableNameIsNamed) {
    // Root is needed for unshare --net; the CLI runs under /usr/bin/unshare, with a longer 30 s
    // limit for the name lookup to fail.
    if (::geteuid() != 0) GTEST_SKIP() << "a private network namespace (unshare --net) needs root";
    TestDir dir;
    const CliResult r = RunCli({"--net", "--", DIDUVOZ_CLI_PATH, "--ip", "no-such-device.invalid",
                                "--data-dir", dir.path(), "short", "GetDeviceInfo"},
                               {}, 30000, "/usr/bin/unshare");
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err,
              "The device address no-such-device.invalid could not be resolved (no such name, or "
              "no name server reachable); nothing was sent.\n");
}

// list names a huge interface file without reading it; short refuses it with its size.
TEST(CliShortIncomplete, HugeInterfaceFileIsListedAndRefusedNotRead) {
    TestDir dir;
    // The file is extended to 2^40 = 1099511627776 bytes without writing data, far past the
    // 16777216-byte limit in the message.
    const std::string huge = dir.Write("protocol_short/Device/SetHuge.xml", "<x/>");
    ASSERT_EQ(::truncate(huge.c_str(), off_t{1} << 40), 0);  // sparse: nothing is written
    const CliResult list = RunCli({"--data-dir", dir.path(), "list", "--short"});
    EXPECT_EQ(list.status, 0) << list.err;
    // After the data-folder header, the first module and its interface.
    EXPECT_NE(list.out.find("\nshort Device\n  SetHuge\n"), std::string::npos) << list.out;
    // The Device module must come directly after the header line, so the huge file did not stop or
    // reorder the listing.
    EXPECT_EQ(list.out.find("short Device"), list.out.find('\n') + 1) << list.out;

    // Short is refused with status 3 and nothing on standard output; port 1 is given only because
    // a port is needed.
    const CliResult r = RunCli(
        {"--ip", "127.0.0.1", "--short-port", "1", "--data-dir", dir.path(), "short", "SetHuge"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "The file " + huge +
                         " is 1099511627776 bytes; request files over 16777216 bytes (16 MiB) "
                         "are not read.\n");
}

// The same bound holds for subscription files of the long connection, checked before connecting.
TEST(CliShortIncomplete, HugeSubscriptionFileIsRefusedWithItsSize) {
    TestDir dir;
    // The huge file is named by its path as the subscription of the long command, and it is
    // refused with the same size message and status 3.
    const std::string huge = dir.Write("protocol_long/Subscribe/SUBSCRIBE_Huge_test.xml", "<x/>");
    ASSERT_EQ(::truncate(huge.c_str(), off_t{1} << 40), 0);
    const CliResult r =
        RunCli({"--ip", "127.0.0.1", "--long-port", "1", "--data-dir", dir.path(), "long", huge});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "The file " + huge +
                         " is 1099511627776 bytes; request files over 16777216 bytes (16 MiB) "
                         "are not read.\n");
}

}  // namespace
