// The simulator's options that break a check of the console, through the real process: per
// interface status, delay, header and body on the short port; pushes that follow the
// subscription and cut pictures on the long port, for one device and for a rack.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "codec/Base64Decode.h"
#include "common/DeviceDefaults.h"
#include "devicesim/SmartEventBuilder.h"
#include "tests/TestDir.h"
#include "tests/cli/CliProcess.h"
#include "tests/devicesim/WireClient.h"

namespace {

// Bound for every wait in this file, in milliseconds: the process's output, each message read, and
// each whole run of the command. 20000 ms is 20 s.
constexpr int kWaitMs = 20000;

// Starts the simulator and reads the ports it prints, in order.
std::vector<int> StartSim(CliProcess& sim, std::size_t ports) {
    std::vector<int> out;
    // Ready once the output holds at least as many newline characters as ports wanted; this counts
    // on one printed line per port.
    const bool printed = sim.WaitForOutput(
        [ports](const std::string& text) {
            std::size_t lines = 0;
            for (char c : text) lines += c == '\n';
            return lines >= ports;
        },
        kWaitMs);
    // EXPECT, not ASSERT, because the function returns a value. On a timeout the vector comes back
    // short, and each caller's ASSERT on its size stops the test.
    EXPECT_TRUE(printed) << sim.Err();
    std::istringstream lines(sim.Out());
    std::string word;
    int port = 0;
    while (out.size() < ports && lines >> word >> port) out.push_back(port);
    return out;
}

// A short-port request with Basic credentials built from the default user and password, and an
// empty body, so Content-Length is 0.
std::string ShortRequest(const std::string& path) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
           devsim::Base64Encode(std::string(device_defaults::kUser) + ":" +
                                device_defaults::kPassword) +
           "\r\nContent-Length: 0\r\n\r\n";
}

// Carries no Authorization header. Content-Length is the body's size, which the client side also
// uses to cut the reply off the stream.
std::string SubscribeRequest(const std::string& flag) {
    const std::string body = "<config><subscribeInfo><subscribeFlag>" + flag +
                             "</subscribeFlag></subscribeInfo></config>";
    return "POST /SetSubscribe HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Replies start with "HTTP/", while the simulator's pushes are requests starting with "POST", so
// the start line alone tells them apart.
bool IsReply(const simtest::WireMessage& m) { return m.startLine.rfind("HTTP/", 0) == 0; }
bool IsAlarm(const simtest::WireMessage& m) {
    return m.startLine == "POST /SendAlarmStatus HTTP/1.1";
}
bool IsSmartEvent(const simtest::WireMessage& m) {
    return m.startLine == "POST /SendSmartEvent HTTP/1.1";
}

// Sends the request and reads up to its reply; pushes before the reply are skipped.
bool Answered(simtest::CWireClient& client, const std::string& request) {
    if (!client.Send(request)) return false;
    for (;;) {
        const auto m = client.Next(kWaitMs);
        if (!m) return false;
        // Only status 200 counts as answered. A timeout or a closed peer gives false through the
        // nullopt check above.
        if (IsReply(*m)) return m->Status() == 200;
    }
}

// Returns the first message that satisfies pred, or nullopt when a read times out or the peer
// closes. Messages that do not match are dropped for good. Each read gets its own kWaitMs, so the
// total wait grows with the number of messages skipped.
template <class Pred>
std::optional<simtest::WireMessage> NextWhere(simtest::CWireClient& client, Pred pred) {
    for (;;) {
        auto m = client.Next(kWaitMs);
        if (!m || pred(*m)) return m;
    }
}

TEST(SimOptions, BadPathRulesAreRefused) {
    TestDir dir;
    ASSERT_TRUE(dir.made());
    const struct {
        std::vector<std::string> args;
        // Matched as a substring of stderr, so a case may quote only the start of a longer
        // message.
        const char* says;
    } cases[] = {
        {{"--status", "GetDeviceInfo"}, "--status wants NAME=CODE"},
        {{"--status", "=500"}, "--status wants NAME=CODE"},
        {{"--status", "GetDeviceInfo=99"}, "--status wants a CODE from 100 to 599"},
        {{"--status", "GetDeviceInfo=2OO"}, "--status wants a CODE from 100 to 599"},
        {{"--delay", "GetDeviceInfo=-1"}, "--delay wants MS from 0 to"},
        {{"--header", "GetDeviceInfo=X-Build"}, "--header wants NAME=FIELD:VALUE"},
        {{"--header", "GetDeviceInfo=X Build:7"}, "--header wants NAME=FIELD:VALUE"},
        {{"--header", "GetDeviceInfo=Content-length:7"}, "--header cannot set Content-length"},
        {{"--reply", "GetDeviceInfo=" + dir / "missing.xml"}, "--reply: cannot read"},
        {{"--reply", "GetDeviceInfo"}, "--reply wants NAME=FILE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        // --no-long leaves only the short port, so a run that wrongly started serving would print
        // that port.
        std::vector<std::string> args = {"--no-long", "--short-port", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // A refused option must end the process with status 2 within kWaitMs rather than leave it
        // running.
        const CliResult r = RunCli(args, {}, kWaitMs, DIDUVOZ_CLI_PATH);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("short-port"), std::string::npos);  // refused before serving
    }
}

TEST(SimOptions, PathRulesReachTheShortPort) {
    TestDir dir;
    ASSERT_TRUE(dir.made());
    // The model element is never closed. The reply must hand this text over byte for byte, which
    // proves the file is not parsed or checked.
    const std::string broken = "<deviceInfo><model>DV-IPC2040</deviceInfo>";
    const std::string file = dir.Write("broken.xml", broken);
    // Every other reply waits ten minutes: only the rules' own delays let these through.
    CliProcess sim(
        {"--no-long", "--short-delay", "600000", "--status", "GetDeviceInfo=503", "--status",
         "GetDiskInfo=500", "--header", "GetDeviceInfo=X-Build:7", "--header",
         "GetDeviceInfo=x-build: 8", "--reply", "GetDateAndTime=" + file, "--delay",
         "GetDeviceInfo=0", "--delay", "GetDateAndTime=0", "--delay", "GetDiskInfo=0"},
        {}, DIDUVOZ_CLI_PATH);
    const std::vector<int> ports = StartSim(sim, 1);
    ASSERT_EQ(ports.size(), 1u);
    simtest::CWireClient client(ports[0]);

    // With the long port off, nothing but the reply can arrive, so the next message is taken as
    // the answer.
    const auto info = client.Exchange(ShortRequest("/GetDeviceInfo"), kWaitMs);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Status(), 503);
    // Field names match whatever their letter case, and leading blanks are stripped, so the rule
    // "x-build: 8" reads back as "8".
    EXPECT_EQ(info->Header("X-Build"), "8");  // the later field of the same name wins
    const auto disk = client.Exchange(ShortRequest("/GetDiskInfo"), kWaitMs);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->Status(), 500);
    // Header rules are kept per path: GetDiskInfo gets its status rule but no field.
    EXPECT_FALSE(disk->Header("X-Build"));
    const auto time = client.Exchange(ShortRequest("/GetDateAndTime"), kWaitMs);
    ASSERT_TRUE(time);
    // GetDateAndTime has no status rule, so its replaced body goes out with 200.
    EXPECT_EQ(time->Status(), 200);
    EXPECT_EQ(time->body, broken);
}

// Device 2 is the clock: once it has three alarms, device 1 had two periods to push in.
TEST(SimOptions, RackPushesFollowTheSubscription) {
    // Run twice: first UNSUBSCRIBE must stop device 1's pushes, then under --ignore-unsubscribe
    // they must go on.
    for (const bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "--ignore-unsubscribe" : "--push-while-subscribed");
        CliProcess sim({"--devices", "2", "--no-short", "--alarm-every", "0.05",
                        ignore ? "--ignore-unsubscribe" : "--push-while-subscribed"},
                       {}, DIDUVOZ_CLI_PATH);
        const std::vector<int> ports = StartSim(sim, 2);
        ASSERT_EQ(ports.size(), 2u);
        simtest::CWireClient one(ports[0]), two(ports[1]);
        ASSERT_TRUE(one.Connected() && two.Connected());

        // Nothing before the subscribe reply, then alarms.
        ASSERT_TRUE(one.Send(SubscribeRequest("SUBSCRIBE_ALARM")));
        // The very first message after subscribing must be the reply; any alarm that came earlier
        // would fail here.
        const auto first = one.Next(kWaitMs);
        ASSERT_TRUE(first);
        EXPECT_TRUE(IsReply(*first)) << first->startLine;
        for (int n = 0; n < 3; ++n) ASSERT_TRUE(NextWhere(one, IsAlarm));
        ASSERT_TRUE(Answered(one, SubscribeRequest("UNSUBSCRIBE")));

        // Device 2 sat connected through those periods without a subscription.
        ASSERT_TRUE(two.Send(SubscribeRequest("BASE_SUBSCRIBE")));
        const auto reply = two.Next(kWaitMs);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(IsReply(*reply)) << reply->startLine;
        // Three alarms on device 2 after its own subscription mean device 1 was unsubscribed for
        // at least two alarm periods.
        for (int n = 0; n < 3; ++n) ASSERT_TRUE(NextWhere(two, IsAlarm));

        if (ignore) {
            EXPECT_TRUE(NextWhere(one, IsAlarm));
        } else {
            // Timeout 0 only looks at what has already arrived. Since device 1 was not drained
            // after UNSUBSCRIBE, any alarm pushed since then would show up here. The streamed
            // startLine is only evaluated when the expectation fails, that is, when a message is
            // present.
            const auto late = one.Next(0);
            EXPECT_FALSE(late) << late->startLine;
        }
        // SIGTERM must make the simulator exit within kWaitMs, before the next pass starts its own
        // process.
        sim.Signal(SIGTERM);
        ASSERT_TRUE(sim.WaitExit(kWaitMs)) << sim.Err();
    }
}

// The smart event's pictures: whole JPEGs, or cut ones under --smart-broken-jpeg.
std::vector<std::string> Pictures(const std::string& body) {
    std::vector<std::string> pictures;
    // The tag strings include their closing ">", so from = at + tag.size() + 1 skips the "<" and
    // lands on the first Base64 character. For "<sourceBase64Data>QUJD<", from points at "Q" and
    // end at the next "<". All source pictures are listed before all targets.
    for (const std::string tag : {"sourceBase64Data>", "targetBase64Data type=\"string\">"}) {
        for (std::size_t at = body.find("<" + tag); at != std::string::npos;
             at = body.find("<" + tag, at + 1)) {
            const std::size_t from = at + tag.size() + 1;
            const std::size_t end = body.find('<', from);
            // Decoded data is never longer than its Base64 text, so a buffer that size is enough.
            // It is shrunk to the count Base64Decode returns.
            std::string decoded(end - from, '\0');
            decoded.resize(Base64Decode(body.data() + from, end - from,
                                        reinterpret_cast<unsigned char*>(decoded.data())));
            pictures.push_back(decoded);
        }
    }
    return pictures;
}

bool WholeJpeg(const std::string& p) {
    // Whole means the JPEG start-of-image bytes FF D8 at the front and end-of-image bytes FF D9 at
    // the back.
    return p.size() > 4 && p.compare(0, 2, "\xFF\xD8") == 0 &&
           p.compare(p.size() - 2, 2, "\xFF\xD9") == 0;
}

// One device: pushes only after the subscribe reply and, with --ignore-unsubscribe, on after
// UNSUBSCRIBE too; the pictures are cut when told.
TEST(SimOptions, OneDevicePushesAfterSubscribingAndCutsPictures) {
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut pictures" : "whole pictures");
        // --ignore-unsubscribe is set in both passes so that smart events keep coming after the
        // UNSUBSCRIBE below.
        std::vector<std::string> args = {"--no-short",    "--alarm-every", "0.05",
                                         "--smart-every", "0.05",          "--ignore-unsubscribe"};
        if (cut) args.push_back("--smart-broken-jpeg");
        CliProcess sim(args, {}, DIDUVOZ_CLI_PATH);
        const std::vector<int> ports = StartSim(sim, 1);
        ASSERT_EQ(ports.size(), 1u);
        simtest::CWireClient client(ports[0]);
        ASSERT_TRUE(client.Send(SubscribeRequest("SUBSCRIBE_SMART")));
        const auto first = client.Next(kWaitMs);
        ASSERT_TRUE(first);
        EXPECT_TRUE(IsReply(*first)) << first->startLine;
        ASSERT_TRUE(NextWhere(client, IsAlarm));
        // Answered skips any pushes that arrive before the unsubscribe reply, so the smart event
        // checked next came after it.
        ASSERT_TRUE(Answered(client, SubscribeRequest("UNSUBSCRIBE")));
        const auto event = NextWhere(client, IsSmartEvent);
        ASSERT_TRUE(event);
        const std::vector<std::string> pictures = Pictures(event->body);
        EXPECT_EQ(pictures.size(), 3u);  // the source and two targets
        for (const std::string& p : pictures) {
            // Cut or not, every picture keeps its start marker. Only the end differs, which the
            // next check tests.
            EXPECT_EQ(p.compare(0, 2, "\xFF\xD8"), 0);
            EXPECT_EQ(WholeJpeg(p), !cut) << p.size() << " bytes";
        }
        sim.Signal(SIGTERM);
        ASSERT_TRUE(sim.WaitExit(kWaitMs)) << sim.Err();
    }
}

}  // namespace
