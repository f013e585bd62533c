// diduvoz-cli's long command, run as a process against the simulator's long port.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "CliProcess.h"
#include "ExportKeys.h"
#include "devicesim/LongPortServer.h"
#include "devicesim/SmartEventBuilder.h"
#include "longconn/LongConnection.h"
#include "tests/SmallDisk.h"
#include "tests/StalledPeer.h"
#include "tests/TestDir.h"

namespace {

namespace fs = std::filesystem;

// Same length as the simulator's address below, so the substitution keeps Content-Length true.
const char* const kLearnt = "http://127.0.0.1/subs/7";
// The address written in the subscription files. It must appear in the first request as sent, and
// later requests must carry the learnt address in its place.
const char* const kFileAddress = "http://192.0.2.9/subs/1";

// Builds a subscription file with CRLF lines, the file address in a CDATA serverAddress and the
// given subscribeFlag. SetUp writes one with SET and one with ALARM.
std::string SubscriptionBody(const std::string& flag) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config "
               "version=\"1.0\">\r\n<subscribeInfo>\r\n") +
           "<serverAddress><![CDATA[" + kFileAddress + "]]></serverAddress>\r\n<subscribeFlag>" +
           flag + "</subscribeFlag>\r\n</subscribeInfo>\r\n</config>\r\n";
}

// Parses each newline-terminated line as JSON; text after the last newline is ignored, so output
// cut mid-line does not break the parse.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::size_t from = 0;
    for (std::size_t nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(nlohmann::json::parse(out.substr(from, nl - from)));
    return lines;
}

// Counts '"kind":"<kind>"' in the raw text rather than in parsed lines, so it works on output that
// is still growing. It matches only output written without spaces around ':'.
std::size_t CountKind(const std::string& out, const std::string& kind) {
    std::size_t n = 0;
    const std::string needle = "\"kind\":\"" + kind + "\"";
    for (std::size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1))
        ++n;
    return n;
}

// Returns 0 while the file does not exist, so polling can start before the log is created.
std::uintmax_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

class CliLong : public ::testing::Test {
protected:
    // The simulator hands out kLearnt as its subscription address. Both subscription files sit in
    // the Subscribe module under long-mode names.
    void SetUp() override {
        server.SetServerAddress(kLearnt);
        ASSERT_TRUE(server.Start(0));
        dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml",
                  SubscriptionBody("SET"));
        dir.Write("protocol_long/Subscribe/SUBSCRIBE_AlarmStatus_test.xml",
                  SubscriptionBody("ALARM"));
    }

    // Starts the arguments with the simulator's port, or the given port when one is passed, then
    // appends rest. The refused-connection test passes the stopped server's old port.
    std::vector<std::string> Args(std::vector<std::string> rest, int port = -1) const {
        std::vector<std::string> args{
            "--ip",        "127.0.0.1",
            "--long-port", std::to_string(port < 0 ? server.Port() : port),
            "--data-dir",  dir.path()};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    }
    std::string LogPath() const { return dir / "ApiLog.txt"; }

    TestDir dir;
    devsim::CLongPortServer server;
};

// Sends SetSubscribe, then the AlarmStatus file named as module/name, and waits for three pushed
// events: two alarms and one smart event, which also ends the run by event count.
TEST_F(CliLong, RepliesAlarmsAndASmartEventUntilTheEventCount) {
    CliProcess cli(Args({"--json", "--full", "long", "SetSubscribe", "Subscribe/AlarmStatus",
                         "--until-events", "3", "--for", "30"}));
    ASSERT_TRUE(cli.Started());
    ASSERT_TRUE(cli.WaitForOutput(
        [](const std::string& out) { return CountKind(out, "reply") >= 2; }, 10000))
        << cli.Out() << cli.Err();

    // The first request as its file makes it; the second with the learnt address put in.
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("POST /SetSubscribe HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(requests[0].find(kFileAddress), std::string::npos);
    EXPECT_EQ(requests[1].rfind("POST /AlarmStatus HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(requests[1].find(kLearnt), std::string::npos);
    EXPECT_EQ(requests[1].find(kFileAddress), std::string::npos);

    // A smart event with one source and two target pictures, one holding a NUL (hence the explicit
    // lengths 18, 15 and 14), so the saved files can be compared byte for byte.
    devsim::SmartEventSpec ev;
    ev.smartType = "Face";
    ev.sourcePicture = std::string("\xFF\xD8source picture\xFF\xD9", 18);
    ev.targets = {devsim::SmartEventTarget{std::string("\xFF\xD8target one\x00\xFF\xD9", 15)},
                  devsim::SmartEventTarget{std::string("\xFF\xD8target two\xFF\xD9", 14)}};
    ev.wrapColumn = 76;
    ev.minMessageSize = 200 * 1024;
    // All three messages are pushed as one byte stream, so the client must find where each message
    // ends by itself.
    const std::string pushed = devsim::BuildAlarmMessage(1) + devsim::BuildAlarmMessage(2) +
                               devsim::BuildSmartEventMessage(ev);
    // Odd chunks, so messages are split and joined at arbitrary points.
    ASSERT_TRUE(server.Push(pushed, 7777, 1));

    ASSERT_TRUE(cli.WaitExit(15000)) << cli.Out() << cli.Err();
    EXPECT_EQ(cli.ExitStatus(), 0) << cli.Err();
    EXPECT_EQ(cli.Err(), "");

    const auto lines = JsonLines(cli.Out());
    std::string replies;
    std::vector<std::string> kinds;
    for (const auto& line : lines) {
        kinds.push_back(line["kind"]);
        // Every JSON line must carry a time field, whatever its kind.
        EXPECT_TRUE(line.contains("time"));
        if (line["kind"] == "reply") replies += line["text"].get<std::string>();
    }
    // The smart event is one line for the whole message, printed once its pictures are saved.
    const std::vector<std::string> expected = {"request", "reply",  "request",     "reply",
                                               "pushed",  "pushed", "smart-event", "end"};
    EXPECT_EQ(kinds, expected);
    // The smart-event line comes just before end. Its length and text must equal the whole built
    // message, and its picture count must be 3: one source and two targets.
    const auto& smart = lines[lines.size() - 2];
    EXPECT_EQ(smart["length"], devsim::BuildSmartEventMessage(ev).size());
    EXPECT_EQ(smart["smart-type"], "Face");
    EXPECT_EQ(smart["pictures"], 3);
    EXPECT_EQ(smart["text"], devsim::BuildSmartEventMessage(ev));
    EXPECT_EQ(lines[1]["status"], 200);
    EXPECT_EQ(lines[4]["path"], "/SendAlarmStatus");
    // The run ended because the event count was reached, with all three pushed messages counted.
    EXPECT_EQ(lines.back()["reason"], "events");
    EXPECT_EQ(lines.back()["pushed"], 3);
    // The learnt address appears in the reply text, which is where the client must have taken it
    // from for the second request.
    EXPECT_NE(replies.find(kLearnt), std::string::npos);

    // Every byte received, in order, nothing else.
    EXPECT_EQ(TestDir::Read(LogPath()), replies + pushed);

    // The part of each saved picture's name up to the first '_' is dropped, so keys such as
    // 'src__id1.jpg' do not depend on it.
    const std::string pic = dir / "pic/Face";
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(pic)) {
        const std::string name = entry.path().filename().string();
        files[name.substr(name.find("_") + 1)] = TestDir::Read(entry.path().string());
    }
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files["src__id1.jpg"], *ev.sourcePicture);
    EXPECT_EQ(files["target__id1.jpg"], ev.targets[0].picture);
    EXPECT_EQ(files["target__id2.jpg"], ev.targets[1].picture);
}

// Each JSON line must match the history export's record for its kind and connection. The request
// entry names the fields it must carry and the text field it must not.
TEST_F(CliLong, JsonLinesHaveTheFieldsOfTheHistoryExport) {
    CliProcess cli(Args({"--json", "long", "SetSubscribe", "--for", "30"}));
    ASSERT_TRUE(cli.Started());
    ASSERT_TRUE(cli.WaitForOutput(
        [](const std::string& out) { return CountKind(out, "reply") >= 1; }, 10000))
        << cli.Out() << cli.Err();
    devsim::SmartEventSpec ev;
    ev.minMessageSize = 30 * 1024;
    ASSERT_TRUE(server.Push(devsim::BuildAlarmMessage(1) + devsim::BuildSmartEventMessage(ev)));
    ASSERT_TRUE(cli.WaitForOutput(
        [](const std::string& out) { return CountKind(out, "smart-event") >= 1; }, 10000))
        << cli.Out() << cli.Err();
    // Closing from the device side ends the run and produces the Closed record expected last.
    server.CloseClient();
    ASSERT_TRUE(cli.WaitExit(10000)) << cli.Out() << cli.Err();

    using history::Connection;
    using history::Kind;
    ExpectOneStory(JsonLines(cli.Out()),
                   {
                       // Which subscription file it came from; its text would carry the password.
                       {Kind::Request, Connection::Long, {"subscription", "file"}, {"text"}},
                       {Kind::Reply, Connection::Long, {}, {}},
                       {Kind::Pushed, Connection::Long, {}, {}},
                       {Kind::SmartEvent, Connection::Long, {}, {}},
                       {Kind::Closed, Connection::Long, {}, {}},
                   });
}

// A SIGINT arrives while a large smart event is still coming in. The client must exit 0 within 3 s
// with end reason signal, keep a log that is an exact prefix of what was sent, and leave no
// picture folder.
TEST_F(CliLong, InterruptDuringALargeEventEndsCleanlyWithTheLogComplete) {
    CliProcess cli(Args({"--json", "long", "SetSubscribe"}));
    ASSERT_TRUE(cli.Started());
    ASSERT_TRUE(cli.WaitForOutput(
        [](const std::string& out) { return CountKind(out, "reply") >= 1; }, 10000))
        << cli.Err();
    // Log size after the reply alone; the event's progress is measured from this size.
    const std::uintmax_t replyBytes = FileSize(LogPath());
    ASSERT_GT(replyBytes, 0u);

    devsim::SmartEventSpec ev;
    ev.sourcePicture = std::string(3000, 'S');
    ev.targets = {devsim::SmartEventTarget{std::string(3000, 'T')}};
    ev.minMessageSize = 4 * 1024 * 1024;
    const std::string event = devsim::BuildSmartEventMessage(ev);
    // Slow enough that the interrupt lands inside it.
    std::thread pusher([&] { server.Push(event, 64 * 1024, 25); });

    const std::string log = LogPath();
    const long long deadline = NowMs() + 10000;
    // Polls in 5 ms steps, using a predicate that never matches so WaitForOutput only waits, until
    // 256 KiB of the event is logged or 10 s pass.
    while (FileSize(log) < replyBytes + 256 * 1024 && NowMs() < deadline)
        cli.WaitForOutput([](const std::string&) { return false; }, 5);
    const std::uintmax_t seenBeforeSignal = FileSize(log);
    // At least 256 KiB in but not the whole event, so the signal is known to land in the middle of
    // the message.
    ASSERT_GE(seenBeforeSignal, replyBytes + 256 * 1024);
    ASSERT_LT(seenBeforeSignal, replyBytes + event.size())
        << "the event finished before the interrupt";

    const long long signalled = NowMs();
    cli.Signal(SIGINT);
    ASSERT_TRUE(cli.WaitExit(5000));
    EXPECT_LT(NowMs() - signalled, 3000);
    pusher.join();

    EXPECT_EQ(cli.ExitStatus(), 0) << cli.Err();
    const auto lines = JsonLines(cli.Out());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["kind"], "end");
    EXPECT_EQ(lines.back()["reason"], "signal");

    // The log holds a whole prefix of what was sent: the reply, then the event up to where it
    // stopped.
    const std::string logged = TestDir::Read(log);
    ASSERT_GE(logged.size(), seenBeforeSignal);
    // Worked example: with 500 reply bytes and a 300,500-byte log, the last 300,000 logged bytes
    // must equal the event's first 300,000 bytes.
    EXPECT_EQ(logged.substr(std::size_t(replyBytes)),
              event.substr(0, logged.size() - std::size_t(replyBytes)));
    // An event cut short leaves no half-written pictures.
    EXPECT_FALSE(fs::exists(dir / "pic/Face"));
}

// The 0.3 s bound ends the run before the one awaited event can come, so the exit status is 1 and
// the end line reports time. The whole run must take under 5 s.
TEST_F(CliLong, EndsAtTheTimeBoundAndReportsMissingEvents) {
    const long long start = NowMs();
    const CliResult r =
        RunCli(Args({"long", "SetSubscribe", "--for", "0.3", "--until-events", "1"}));
    EXPECT_EQ(r.status, 1) << r.err;  // the bound came before the event
    EXPECT_LT(NowMs() - start, 5000);
    EXPECT_NE(r.out.find("] reply, "), std::string::npos);
    EXPECT_NE(r.out.find("end (time), 1 replies, 0 pushed"), std::string::npos) << r.out;
}

// The device closes after the reply: exit 6, and the device-closed message must be the only text
// on standard error.
TEST_F(CliLong, DeviceClosingTheConnectionIsExitSix) {
    CliProcess cli(Args({"long", "SetSubscribe"}));
    ASSERT_TRUE(cli.WaitForOutput(
        [](const std::string& out) { return out.find("] reply, ") != std::string::npos; }, 10000));
    server.CloseClient();
    ASSERT_TRUE(cli.WaitExit(5000));
    EXPECT_EQ(cli.ExitStatus(), 6);
    EXPECT_EQ(cli.Err(), std::string(kMsgDeviceClosed) + "\n");
}

// A data folder that fills up or is read-only: the run goes on, every loss is said once with its
// path and reason, no picture is counted or left behind that was not written whole, exit 9.
TEST_F(CliLong, WhatTheDiskCouldNotKeepIsReportedAndNothingElseCountsAsKept) {
    // When the disk is full, the small event's single picture still fits and is kept; when it is
    // read-only, nothing is kept. Each case has its own expected error reason.
    const struct {
        const char* name;
        bool readOnly;
        const char* reason;
        std::size_t picturesKept;
    } cases[] = {
        {"full", false, "No space left on device", 1},
        {"read-only", true, "Read-only file system", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk;
        // When SmallDisk cannot be set up, GTEST_SKIP returns from the whole test, skipping any
        // remaining cases with the reason it gives.
        if (disk.path().empty()) GTEST_SKIP() << disk.Why();
        const std::string subscription =
            disk / "protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml";
        fs::create_directories(fs::path(subscription).parent_path());
        // The subscription file is written before the disk is filled or made read-only, so the
        // client can still read it.
        std::ofstream(subscription) << SubscriptionBody("SET");
        // Room for the first event and its picture, not for the second event.
        ASSERT_TRUE(c.readOnly ? disk.MakeReadOnly() : disk.Fill(600 * 1024));

        devsim::CLongPortServer device;
        ASSERT_TRUE(device.Start(0));
        CliProcess cli({"--ip", "127.0.0.1", "--long-port", std::to_string(device.Port()),
                        "--data-dir", disk.path(), "--json", "long", "SetSubscribe",
                        "--until-events", "3", "--for", "30"});
        ASSERT_TRUE(cli.WaitForOutput(
            [](const std::string& out) { return CountKind(out, "reply") >= 1; }, 10000))
            << cli.Out() << cli.Err();
        devsim::SmartEventSpec small;
        // The small event has one 50 KiB picture and the large one has three of 150 KiB, four in
        // all. That gives 3 pictures not kept when the disk is full and 4 when it is read-only.
        small.sourcePicture = std::string(50 * 1024, 's');
        devsim::SmartEventSpec large;
        large.sourcePicture = std::string(150 * 1024, 'S');
        large.targets = {devsim::SmartEventTarget{std::string(150 * 1024, 'T')},
                         devsim::SmartEventTarget{std::string(150 * 1024, 'U')}};
        ASSERT_TRUE(device.Push(devsim::BuildSmartEventMessage(small) +
                                devsim::BuildSmartEventMessage(large) +
                                devsim::BuildAlarmMessage(1)));
        ASSERT_TRUE(cli.WaitExit(15000)) << cli.Out() << cli.Err();
        EXPECT_EQ(cli.ExitStatus(), 9) << cli.Err();

        const std::string log = disk / "ApiLog.txt";
        std::map<std::string, int> errors;  // path: lines
        std::vector<std::string> kinds;
        std::size_t picturesCounted = 0;
        for (const auto& line : JsonLines(cli.Out())) {
            kinds.push_back(line["kind"]);
            if (line["kind"] == "smart-event")
                picturesCounted += line["pictures"].get<std::size_t>();
            if (line["kind"] != "error") continue;
            EXPECT_EQ(line["reason"], c.reason);
            EXPECT_EQ(line["exit"], 9);
            const std::string path = line["path"];
            EXPECT_NE(line["message"].get<std::string>().find(path), std::string::npos);
            // Errors are grouped by place, either the log or a picture's folder, and each place
            // must be reported exactly once however many writes there failed.
            ++errors[path == log ? "log" : fs::path(path).parent_path().string()];
        }
        // Once per place and reason, however many writes failed there.
        EXPECT_EQ(errors, (std::map<std::string, int>{{"log", 1}, {disk / "pic/Face", 1}}));
        // Still received and shown after the losses.
        EXPECT_EQ(kinds.back(), "end");
        EXPECT_EQ(kinds[kinds.size() - 2], "pushed");
        const auto end = JsonLines(cli.Out()).back();
        EXPECT_EQ(end["pictures-not-kept"], 4 - c.picturesKept);
        EXPECT_GT(end["bytes-not-kept"], 0);
        EXPECT_EQ(end["exit"], 9);

        // What is on disk is exactly what was reported as saved, each picture whole.
        std::size_t files = 0;
        std::error_code ec;
        // ec keeps the walk from throwing when no pic folder exists, as in the read-only case.
        for (const auto& entry : fs::recursive_directory_iterator(disk / "pic", ec)) {
            if (!entry.is_regular_file()) continue;
            ++files;
            // Any picture on disk must be the small event's source picture, complete.
            EXPECT_TRUE(TestDir::Read(entry.path().string()) == *small.sourcePicture)
                << entry.path();
        }
        EXPECT_EQ(files, c.picturesKept);
        EXPECT_EQ(picturesCounted, c.picturesKept);
        // Standard error must carry the log path followed by the reason.
        EXPECT_NE(cli.Err().find(log + ": " + c.reason), std::string::npos) << cli.Err();
    }
}

TEST_F(CliLong, ConnectFailuresAndUnknownSubscriptions) {
    // Stopping the server makes its port refuse connections; each case runs the executable to the
    // end and compares status and standard error exactly.
    const int port = server.Port();
    server.Stop();  // its port now refuses
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"refused",
         Args({"long", "SetSubscribe"}, port),
         {},
         5,
         std::string(kMsgLongConnectFail) + "\n" + kMsgSendFail + "\n"},
        {"empty password",
         Args({"long", "SetSubscribe"}, port),
         {"DIDUVOZ_PASSWORD="},
         5,
         std::string(kMsgInputPassword) + "\n" + kMsgSendFail + "\n"},
        {"unknown subscription",
         Args({"long", "SetSubscribe", "Nope"}, port),
         {},
         3,
         "Unknown subscription: Nope\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult r = RunCli(c.args, c.env);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(CliLong, DeviceControlBytesReachTheTerminalEscapedUnlessRaw) {
    // Retitles the terminal, sets its clipboard (OSC 52), clears the screen; a C1 CSI; a
    // backslash the device typed itself.
    const std::string hostile = std::string(
                                    "title\x1b]0;owned\x07"
                                    "clip\x1b]52;c;SGk=\x1b\\\x1b[2J") +
                                "c1\xc2\x9b" + "31m\x7f\x01 tab\tback\\slash\r\n";
    // Wraps the hostile bytes as a SendAlarmStatus push whose Content-Length matches their size.
    const std::string push =
        "POST /SendAlarmStatus HTTP/1.1\r\nContent-Length: " + std::to_string(hostile.size()) +
        "\r\n\r\n" + hostile;
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string expected;  // in standard output
    };
    const std::vector<Case> cases = {
        {"text",
         {},
         "title\\x1b]0;owned\\x07clip\\x1b]52;c;SGk=\\x1b\\\\x1b[2J"
         "c1\\xc2\\x9b31m\\x7f\\x01 tab\tback\\slash\r\n"},
        {"raw", {"--raw"}, hostile},
        {"json", {"--json"}, "title\\u001b]0;owned\\u0007clip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> rest = c.options;
        rest.insert(rest.end(), {"long", "AlarmStatus", "--until-events", "1", "--for", "30"});
        CliProcess cli(Args(rest));
        ASSERT_TRUE(cli.WaitForOutput(
            [](const std::string& out) { return out.find("reply") != std::string::npos; }, 10000))
            << cli.Err();
        ASSERT_TRUE(server.Push(push));
        ASSERT_TRUE(cli.WaitExit(10000));
        EXPECT_EQ(cli.ExitStatus(), 0) << cli.Err();
        EXPECT_NE(cli.Out().find(c.expected), std::string::npos) << cli.Out();
        // Outside raw mode, no ESC byte may reach standard output at all.
        if (c.options.empty() || c.options.front() != "--raw") {
            EXPECT_EQ(cli.Out().find('\x1b'), std::string::npos) << cli.Out();
        }
        // The log keeps every byte whatever the terminal was shown.
        EXPECT_NE(TestDir::Read(LogPath()).find(hostile), std::string::npos);
    }
}

// A subscription file name holding a newline and a short interface name holding ESC and a tab.
// list must escape them, the tab included, so each entry stays on one line, with or without --raw.
TEST_F(CliLong, NamesWithControlBytesStayOnTheirListLine) {
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_Forged\nlong Fake_test.xml",
              SubscriptionBody("X"));
    dir.Write("protocol_short/Mod\x1b[2J/GetA\tB.xml", "");
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--raw"}}) {
        std::vector<std::string> rest = options;
        rest.push_back("list");
        const CliResult r = RunCli(Args(rest));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("\n  SUBSCRIBE_Forged\\x0along Fake_test  (Forged\\x0along Fake)\n"),
                  std::string::npos)
            << r.out;
        // 'long Fake' at the start of a line would mean the newline had split an entry into a
        // forged one.
        EXPECT_EQ(r.out.find("\nlong Fake"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nshort Mod\\x1b[2J\n  GetA\\x09B\n"), std::string::npos) << r.out;
    }
}

// The client sends a 12 MiB body to a peer that accepts the connection but never reads, so the
// send blocks. SIGTERM or SIGINT must end it with exit 0, an end line with reason signal, and a
// message naming what was being sent: the interface name for the long-named file, the file name
// for Custom.xml.
TEST_F(CliLong, AStopSignalEndsASendToADeviceThatStoppedReading) {
    // Far more than the socket buffers between the two ends hold.
    const std::string body = SubscriptionBody("SET") + std::string(12 * 1024 * 1024, 'x');
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml", body);
    dir.Write("protocol_long/Subscribe/Custom.xml", body);  // its path names no interface
    const struct {
        int sig;
        const char* argument;
        const char* named;
    } rows[] = {
        {SIGTERM, "SetSubscribe", "SetSubscribe"},
        {SIGINT, "SetSubscribe", "SetSubscribe"},
        {SIGTERM, "Subscribe/Custom", "Custom.xml"},
    };
    for (const auto& row : rows) {
        const int sig = row.sig;
        SCOPED_TRACE(row.argument);
        SCOPED_TRACE(sig);
        StalledPeer peer;  // the connection is let in and never read
        CliProcess cli(Args({"--json", "long", row.argument, "--for", "3"}, peer.port()));
        ASSERT_TRUE(cli.WaitForOutput(
            [](const std::string& out) { return CountKind(out, "request") >= 1; }, 10000))
            << cli.Err();
        // Accepts the client's connection and waits for its first bytes, so the signal arrives
        // while the send is under way.
        const int peerFd = peer.Accept(5000);
        ASSERT_GE(peerFd, 0);
        ASSERT_TRUE(StalledPeer::WaitForData(peerFd, 5000));
        cli.Signal(sig);
        ASSERT_TRUE(cli.WaitExit(15000)) << "still in the write";
        // Ended by the signal, not by the write's own deadline.
        EXPECT_EQ(cli.ExitStatus(), 0) << cli.Err();
        EXPECT_EQ(cli.Err(), std::string("Stopped while sending ") + row.named + ".\n");
        const auto lines = JsonLines(cli.Out());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back()["kind"], "end");
        EXPECT_EQ(lines.back()["reason"], "signal");
        // Once the client has exited, the peer must see the connection closed.
        EXPECT_TRUE(StalledPeer::WaitForEnd(peerFd, 10000)) << "the connection is closed";
    }
}

}  // namespace
