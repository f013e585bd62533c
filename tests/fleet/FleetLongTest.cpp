// "fleet DEVICES long": several simulated devices held by one run, each with its own log,
// pictures, learnt address and count of events.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/FleetCommand.h"
#include "cli/LongOutput.h"
#include "devicesim/LongPortServer.h"
#include "devicesim/SmartEventBuilder.h"
#include "tests/SmallDisk.h"
#include "tests/TestDir.h"

namespace {

namespace fs = std::filesystem;

const char* const kFileAddress = "http://192.0.2.9/subs/1";

// Builds one subscription file: CRLF-ended XML with kFileAddress inside CDATA and flag as the
// subscribeFlag. The tests write it as protocol_long/Subscribe/SUBSCRIBE_<name>_test.xml.
std::string SubscriptionBody(const std::string& flag) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config "
               "version=\"1.0\">\r\n<subscribeInfo>\r\n") +
           "<serverAddress><![CDATA[" + kFileAddress + "]]></serverAddress>\r\n<subscribeFlag>" +
           flag + "</subscribeFlag>\r\n</subscribeInfo>\r\n</config>\r\n";
}

// Rewinds first, because the printer leaves the position at the end of what it wrote. The file can
// be read more than once this way. Reads in 64 KiB blocks until fread returns 0.
std::string ReadAll(std::FILE* f) {
    std::string all;
    std::rewind(f);
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) all.append(buffer, n);
    return all;
}

// Each search restarts one byte past the last hit, so overlapping hits count too: "aaa" holds "aa"
// twice.
std::size_t CountOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Polls pred until it holds; false after 15 s.
template <class Pred>
bool WaitUntil(Pred pred) {
    // pred is tested before the deadline on every pass, so a pred that already holds returns true
    // without sleeping.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Three devices, each with two subscriptions. Each run ends after three events per device: two
// alarms and one smart event.
TEST(FleetLong, EachDeviceGetsItsSubscriptionsLogAndPictures) {
    TestDir dir;
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml", SubscriptionBody("SET"));
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_AlarmStatus_test.xml", SubscriptionBody("ALARM"));

    constexpr int kDevices = 3;
    std::vector<std::unique_ptr<devsim::CLongPortServer>> servers;
    std::vector<FleetDevice> devices;
    // Start(0) lets each server take any free port, and Port() then gives it to that device's
    // entry.
    for (int i = 0; i < kDevices; ++i) {
        servers.push_back(std::make_unique<devsim::CLongPortServer>());
        // Same length as the file's address, so the substitution keeps Content-Length true.
        servers.back()->SetServerAddress("http://127.0.0.1/subs/" + std::to_string(i + 1));
        ASSERT_TRUE(servers.back()->Start(0));
        devices.push_back({"cam-" + std::to_string(i + 1), "127.0.0.1",
                           std::to_string(servers.back()->Port()), "1", "admin", "secret"});
    }

    CliOptions options;
    options.subscriptions = {"SetSubscribe", "Subscribe/AlarmStatus"};
    // Three events per device matches what is pushed below, so every device ends with reason
    // "events". forSeconds only bounds a run that goes wrong.
    options.untilEvents = 3;
    options.forSeconds = 60;
    options.fullMessages = true;
    // Both streams go to temporary files so the test can read back exactly what the printer wrote.
    // The first CPrinter argument selects JSON lines, as the last test shows.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    CPrinter printer(true, false, out, err);
    // Runs on its own thread so this thread can drive the servers. If an ASSERT returns early, the
    // destructor of this std::async future still waits for RunFleetLong. Everything it captures by
    // reference therefore outlives it.
    auto run = std::async(std::launch::async,
                          [&] { return RunFleetLong(options, devices, dir.path(), printer); });

    std::vector<std::string> pushed(kDevices);
    std::vector<devsim::SmartEventSpec> events(kDevices);
    for (int i = 0; i < kDevices; ++i) {
        devsim::CLongPortServer& server = *servers[static_cast<std::size_t>(i)];
        // Waits until both subscription requests of this device have arrived.
        ASSERT_TRUE(server.WaitForRequests(2, 15000));
        // Both replies are in before the pushes start, so the lines come in a known order.
        const std::string log = dir / (devices[static_cast<std::size_t>(i)].name + "/ApiLog.txt");
        // Counting both 200 replies in the device's own log proves they were logged before any
        // push. Without this, reply and pushed lines could interleave.
        ASSERT_TRUE(WaitUntil([&] { return CountOf(TestDir::Read(log), "HTTP/1.1 200") == 2; }));
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u);
        // rfind with position 0 tests that the request starts with this line.
        EXPECT_EQ(requests[0].rfind("POST /SetSubscribe HTTP/1.1\r\n", 0), 0u);
        EXPECT_NE(requests[0].find(kFileAddress), std::string::npos);
        // The second carries the address this device's own reply taught.
        EXPECT_EQ(requests[1].rfind("POST /AlarmStatus HTTP/1.1\r\n", 0), 0u);
        EXPECT_NE(requests[1].find(server.ServerAddress()), std::string::npos) << requests[1];

        devsim::SmartEventSpec& ev = events[static_cast<std::size_t>(i)];
        ev.smartType = "Face";
        ev.sourcePicture = "\xFF\xD8source of " + devices[static_cast<std::size_t>(i)].name;
        ev.targets = {devsim::SmartEventTarget{"\xFF\xD8target of " + std::to_string(i)}};
        // With at least 100 KiB, the smart event spans many pushed pieces, e.g. at least 21 pieces
        // of 5000 bytes for the first device.
        ev.minMessageSize = 100 * 1024;
        pushed[static_cast<std::size_t>(i)] = devsim::BuildAlarmMessage(1) +
                                              devsim::BuildAlarmMessage(2) +
                                              devsim::BuildSmartEventMessage(ev);
    }
    // Interleaved, in odd chunks, so every device's messages are split at arbitrary points.
    for (int i = 0; i < kDevices; ++i)
        ASSERT_TRUE(servers[static_cast<std::size_t>(i)]->Push(
            pushed[static_cast<std::size_t>(i)], 5000 + 1000 * static_cast<std::size_t>(i), 0));

    // Bounded wait, so a run that never ends fails the test instead of hanging it.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(run.get(), 0);
    // Nothing may reach the error stream in a run without faults.
    EXPECT_EQ(ReadAll(err), "");
    const std::string text = ReadAll(out);
    (void)std::fclose(out);
    (void)std::fclose(err);

    std::map<std::string, std::vector<nlohmann::json>> byDevice;
    std::vector<nlohmann::json> summaries;
    nlohmann::json end;
    std::size_t from = 0;
    // Splits the output at each newline; text after the last newline is not parsed.
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
        // Parsed with the keys' order kept: the device comes right after the kind.
        const auto line = nlohmann::ordered_json::parse(text.substr(from, nl - from));
        if (line["kind"] == "device-summary") {
            summaries.push_back(line);
        } else if (line["kind"] == "end") {
            end = line;
        } else {
            // At least two keys are needed before std::next(begin()) may be used.
            ASSERT_GE(line.size(), 2u);
            EXPECT_EQ(std::next(line.begin()).key(), "device");
            byDevice[line["device"].get<std::string>()].push_back(line);
        }
    }

    ASSERT_EQ(summaries.size(), static_cast<std::size_t>(kDevices));
    for (int i = 0; i < kDevices; ++i) {
        const FleetDevice& device = devices[static_cast<std::size_t>(i)];
        SCOPED_TRACE(device.name);
        const auto& lines = byDevice[device.name];
        std::vector<std::string> kinds;
        std::string received;  // every message as framed, in order
        std::string pushedText;
        for (const auto& line : lines) {
            kinds.push_back(line["kind"]);
            // Request lines carry no received bytes. Replies and pushes together make what the log
            // must hold, and pushes alone must equal what was sent.
            if (line["kind"] == "request") continue;
            received += line["text"].get<std::string>();
            if (line["kind"] != "reply") pushedText += line["text"].get<std::string>();
        }
        // Two request-reply pairs, then the two alarms, then the smart event, as pushed.
        const std::vector<std::string> expected = {"request", "reply",  "request",    "reply",
                                                   "pushed",  "pushed", "smart-event"};
        EXPECT_EQ(kinds, expected);
        EXPECT_EQ(pushedText, pushed[static_cast<std::size_t>(i)]);
        const std::string dataDir = dir / device.name;
        const std::string log = TestDir::Read(dataDir + "/ApiLog.txt");
        EXPECT_EQ(log, received) << "the log holds every byte received, nothing else";

        std::map<std::string, std::string> files;
        // The Face folder follows from smartType "Face" above.
        for (const auto& entry : fs::directory_iterator(dataDir + "/pic/Face")) {
            const std::string name = entry.path().filename().string();
            // Each device numbers its pictures from 1, as it would alone in its process.
            files[name.substr(name.find('_') + 1)] = TestDir::Read(entry.path().string());
        }
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files["src__id1.jpg"], *events[static_cast<std::size_t>(i)].sourcePicture);
        EXPECT_EQ(files["target__id1.jpg"], events[static_cast<std::size_t>(i)].targets[0].picture);

        const auto& s = summaries[static_cast<std::size_t>(i)];
        EXPECT_EQ(s["device"], device.name);
        EXPECT_EQ(s["connected"], true);
        EXPECT_EQ(s["replies"], 2);
        EXPECT_EQ(s["pushed"], 3);
        EXPECT_EQ(s["pictures"], 2);
        // The byte count in the summary is the size of the device's log.
        EXPECT_EQ(s["bytes"], log.size());
        EXPECT_EQ(s["errors"], 0);
        EXPECT_EQ(s["reason"], "events");
        EXPECT_EQ(s["exit"], 0);
    }
    EXPECT_FALSE(fs::exists(dir / "ApiLog.txt")) << "no log outside the device folders";
    // Totals over the fleet: three devices and 3 × 3 = 9 pushed messages.
    EXPECT_EQ(end["devices"], kDevices);
    EXPECT_EQ(end["pushed"], 3 * kDevices);
    EXPECT_EQ(end["exit"], 0);
}

// A device whose folder cannot be written goes on receiving; it says once what it could not keep,
// its summary counts it, and its status 9 becomes the fleet's.
TEST(FleetLong, ADeviceWithAReadOnlyFolderEndsWithNineAndCountsWhatWasLost) {
    // Without a small disk to mount, the test is skipped with the reason SmallDisk gives.
    SmallDisk disk;
    if (disk.path().empty()) GTEST_SKIP() << disk.Why();
    ASSERT_TRUE(disk.MakeReadOnly());
    TestDir dir;
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml", SubscriptionBody("SET"));
    // Only cam-2's folder points at the read-only disk, so cam-1 writes as usual.
    fs::create_directory_symlink(disk.path(), dir / "cam-2");

    devsim::CLongPortServer servers[2];
    std::vector<FleetDevice> devices;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(servers[i].Start(0));
        devices.push_back({"cam-" + std::to_string(i + 1), "127.0.0.1",
                           std::to_string(servers[i].Port()), "1", "admin", "secret"});
    }
    CliOptions options;
    options.subscriptions = {"SetSubscribe"};
    // Two events match the two alarms pushed to each device below.
    options.untilEvents = 2;
    options.forSeconds = 30;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    CPrinter printer(true, false, out, err);
    auto run = std::async(std::launch::async,
                          [&] { return RunFleetLong(options, devices, dir.path(), printer); });
    // Each device gets its pushes only after its single subscription request has arrived.
    for (auto& server : servers) {
        ASSERT_TRUE(server.WaitForRequests(1, 15000));
        ASSERT_TRUE(server.Push(devsim::BuildAlarmMessage(1) + devsim::BuildAlarmMessage(2)));
    }
    ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // cam-2's status 9 becomes the run's status even though cam-1 ended with 0.
    EXPECT_EQ(run.get(), 9);
    const std::string text = ReadAll(out);
    const std::string errText = ReadAll(err);
    (void)std::fclose(out);
    (void)std::fclose(err);

    const std::string log = dir / "cam-2/ApiLog.txt";
    std::vector<nlohmann::json> errors;
    std::map<std::string, nlohmann::json> summaries;
    nlohmann::json end;
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
        const auto line = nlohmann::json::parse(text.substr(from, nl - from));
        if (line["kind"] == "error") errors.push_back(line);
        // Summaries are keyed by device name, so their order does not matter here.
        if (line["kind"] == "device-summary") summaries[line["device"]] = line;
        if (line["kind"] == "end") end = line;
    }
    // One line however many reads failed, naming the device, the path and the reason.
    ASSERT_EQ(errors.size(), 1u) << text;
    EXPECT_EQ(errors[0]["device"], "cam-2");
    EXPECT_EQ(errors[0]["path"], log);
    EXPECT_EQ(errors[0]["reason"], "Read-only file system");
    // The error stream holds the same message once, prefixed with the device name.
    EXPECT_EQ(errText, "cam-2: " + errors[0]["message"].get<std::string>() + "\n");

    const auto& kept = summaries["cam-1"];
    EXPECT_EQ(kept["exit"], 0);
    EXPECT_EQ(kept["bytes-not-kept"], 0);
    const auto& lost = summaries["cam-2"];
    EXPECT_EQ(lost["exit"], 9);
    EXPECT_EQ(lost["pushed"], 2) << "still received";
    // Nothing cam-2 received was kept, so its lost bytes equal all its bytes.
    EXPECT_EQ(lost["bytes-not-kept"], lost["bytes"]);
    // The fleet total equals cam-2's alone because cam-1 lost nothing.
    EXPECT_EQ(end["bytes-not-kept"], lost["bytes"]);
    EXPECT_EQ(end["exit"], 9);
}

// Every line a device's output makes names the device where "long" alone leaves it out.
TEST(FleetLong, OutputNamesTheDeviceOnEveryLine) {
    // One expected output per mode (text or JSON) and device name (none or "cam-7"): out without
    // time stamps, err as written.
    struct Case {
        bool json;
        std::string device;
        std::string out;  // time stamps left out
        std::string err;
    };
    // A length of 5 is the size of "HTTP/", the reply's bytes below.
    const std::string reply =
        R"("direction":"received","connection":"long","length":5,"status":0,"text":"HTTP/"})";
    const std::string closed =
        R"("direction":"received","connection":"long","note":"The device closed the connection."})";
    // An empty device gives plain "long" output with no name. "cam-7" must be named on every out
    // and err line.
    const std::vector<Case> cases = {
        {false, "", "reply, 5 bytes\nHTTP/\nclosed by the device\n",
         "Send fail\nThe device closed the connection.\n"},
        {false, "cam-7", "cam-7: reply, 5 bytes\nHTTP/\ncam-7: closed by the device\n",
         "cam-7: Send fail\ncam-7: The device closed the connection.\n"},
        {true, "",
         R"({"kind":"reply",)" + reply + "\n" +
             R"({"kind":"error","message":"Send fail","exit":5})" + "\n" + R"({"kind":"closed",)" +
             closed + "\n",
         "Send fail\nThe device closed the connection.\n"},
        {true, "cam-7",
         R"({"kind":"reply","device":"cam-7",)" + reply + "\n" +
             R"({"kind":"error","device":"cam-7","message":"Send fail","exit":5})" + "\n" +
             R"({"kind":"closed","device":"cam-7",)" + closed + "\n",
         "cam-7: Send fail\ncam-7: The device closed the connection.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device + (c.json ? " json" : " text"));
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        ASSERT_TRUE(out && err);
        CliOptions options;
        TestDir dir;
        {
            CPrinter printer(c.json, false, out, err);
            CLongOutput output(options, printer, dir.path(), c.device);
            FramedMessage message;
            message.kind = FramedMessage::Reply;
            message.bytes = "HTTP/";
            output.OnMessage(message);
            // The 5 passed here appears as "exit":5 in the JSON error line.
            output.Error(kMsgSendFail, 5);
            output.OnClosedByDevice();
            EXPECT_EQ(output.Replies(), 1);
            EXPECT_TRUE(output.Closed());
        }
        const std::string text = ReadAll(out);
        std::string shown;
        std::size_t from = 0;
        for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
            std::string line = text.substr(from, nl - from);
            if (c.json) {
                auto object = nlohmann::ordered_json::parse(line);
                // Time stamps differ on every run, so they are dropped. dump() keeps the remaining
                // keys in their written order.
                object.erase("time");
                line = object.dump();
            } else if (!line.empty() && line[0] == '[') {
                line.erase(0, line.find("] ") + 2);
            }
            shown += line + "\n";
        }
        EXPECT_EQ(shown, c.out);
        EXPECT_EQ(ReadAll(err), c.err);
        (void)std::fclose(out);
        (void)std::fclose(err);
    }
}

}  // namespace
