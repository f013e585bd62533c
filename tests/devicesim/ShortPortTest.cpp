// The simulator's short port answers every read-only interface the console ships, as the console
// sends it, and breaks one interface's replies on request (status, header, body, delay).
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"
#include "common/DeviceDefaults.h"
#include "devicesim/ShortPortServer.h"
#include "devicesim/SmartEventBuilder.h"
#include "shortconn/ShortSession.h"
#include "tests/devicesim/WireClient.h"

namespace {

// The result of load_buffer converts to true only when parsing succeeded, so any parse error makes
// the text count as not well formed.
bool IsWellFormedXml(const std::string& text) {
    pugi::xml_document doc;
    return bool(doc.load_buffer(text.data(), text.size()));
}

// What only reads: the sample plans send nothing else to a device.
bool OnlyReads(const std::string& name) {
    // rfind at position 0 is a prefix test; only these prefixes are kept, so nothing that writes
    // is sent.
    return name.rfind("Get", 0) == 0 || name.rfind("PtzGet", 0) == 0 ||
           name.rfind("Search", 0) == 0;
}

// Each read-only record is sent exactly as a click in the console would compose it, and must get
// status 200 with well-formed XML.
TEST(ShortPortTest, EveryShippedReadOnlyInterfaceAnswers200WithXml) {
    devsim::CShortPortServer server;
    ASSERT_TRUE(server.Start());
    const std::string port = std::to_string(server.Port());
    // The shipped trees and the built-in interfaces, composed by the console's own click.
    CCatalogue catalogue(DIDUVOZ_SOURCE_DIR, device_defaults::kPassword);
    catalogue.RebuildCatalogue(kLinkShort);
    std::set<std::string> paths;
    for (const API_INTERFACE& rec : catalogue.Records()) {
        if (!OnlyReads(rec.strName)) continue;
        SCOPED_TRACE(rec.strName);
        // A fresh session for each record keeps state from the previous click out of this request.
        CShortSession session;
        auto request = session.Click(catalogue, rec.strName, "127.0.0.1", port,
                                     device_defaults::kUser, device_defaults::kPassword);
        ASSERT_TRUE(request);
        // Run returns only when the exchange has finished, so the status and body are complete
        // before they are checked.
        const ExchangeResult r = session.BeginShortSend("127.0.0.1", port, request.value()).Run();
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(IsWellFormedXml(r.bodyText)) << r.bodyText;
        ASSERT_TRUE(server.LastRequest());
        // The paths the server actually saw are collected for the checks below.
        paths.insert(server.LastRequest()->path);
    }
    // The trees' files arrive by their paths (a channel interface's ends in /1), and the
    // built-in one with a body is among them.
    for (const char* path : {"/GetDeviceName", "/GetSystemLog", "/GetDiskInfo", "/SearchRecord/1",
                             "/GetImageFlip/1", "/GetSnapshot/1", "/PtzGetCruise/1"})
        EXPECT_TRUE(paths.count(path)) << path;
}

// A hand-built request with the default credentials and an empty body, sent straight over the
// wire, so the replies show the server's own fault handling without the console in between.
std::string Request(const std::string& path) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
           devsim::Base64Encode(std::string(device_defaults::kUser) + ":" +
                                device_defaults::kPassword) +
           "\r\nContent-Length: 0\r\n\r\n";
}

// Counts header fields by name, ignoring case; a leading "\n" is added so the first field matches
// like the others, and matching "\n" plus the name plus ":" keeps "type" from counting inside
// "content-type"; for example "Content-Type: a\r\nX: b" lowers to "\ncontent-type: a\r\nx: b",
// which holds exactly one "\nx:".
std::size_t FieldCount(const simtest::WireMessage& m, const std::string& lowerName) {
    std::string head = "\n" + m.head;
    for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::size_t count = 0;
    for (std::size_t at = head.find("\n" + lowerName + ":"); at != std::string::npos;
         at = head.find("\n" + lowerName + ":", at + 1))
        ++count;
    return count;
}

TEST(ShortPortTest, PathFaultsBreakOnlyTheirInterface) {
    // The server's own reply for GetDeviceInfo is the expected body in the cases that should
    // answer normally.
    const std::string deviceInfo = devsim::CShortPortServer::GetReplyXml("GetDeviceInfo");
    struct Case {
        const char* what;
        std::function<void(devsim::CShortPortServer&)> set;
        const char* path;
        int status;
        std::optional<std::pair<std::string, std::string>> header;  // lower-case name, value
        std::optional<std::string> body;
    };
    // Each case configures a fresh server before Start, then makes one exchange on the given path.
    const std::vector<Case> cases = {
        {"status",
         [](auto& s) { s.SetPathStatus("GetDeviceInfo", 503); },
         "/GetDeviceInfo",
         503,
         {},
         deviceInfo},
        {"status of another interface",
         [](auto& s) { s.SetPathStatus("GetDateAndTime", 503); },
         "/GetDeviceInfo",
         200,
         {},
         deviceInfo},
        {"status by the channel path's name",
         [](auto& s) { s.SetPathStatus("SearchRecord", 404); },
         "/SearchRecord/1",
         404,
         {},
         {}},
        {"status over the common override",
         [](auto& s) {
             // The per-path status of 200 overrides the common status of 500 for this interface.
             s.SetStatusOverride(500);
             s.SetPathStatus("GetDeviceInfo", 200);
         },
         "/GetDeviceInfo",
         200,
         {},
         deviceInfo},
        {"extra header field",
         [](auto& s) { s.SetPathHeader("GetDeviceInfo", "X-Firmware", "5.2.1 build 9"); },
         "/GetDeviceInfo", 200, std::make_pair("x-firmware", "5.2.1 build 9"), deviceInfo},
        {"replaced header field, letter case ignored",
         [](auto& s) {
             // The second setting replaces the first despite the different letter case; FieldCount
             // below confirms that only one field is sent.
             s.SetPathHeader("GetDeviceInfo", "content-type", "text/plain");
             s.SetPathHeader("GetDeviceInfo", "Content-Type", "text/html");
         },
         "/GetDeviceInfo", 200, std::make_pair("content-type", "text/html"), deviceInfo},
        {"reply body, unshaped",
         [](auto& s) {
             // With the LfOnly shape set, the body set for the path still arrives byte for byte,
             // its CRLF included.
             s.SetShape(devsim::ShortReplyShape::LfOnly);
             s.SetPathReply("GetDeviceInfo", "<deviceInfo><model>X\r\n");
         },
         "/GetDeviceInfo",
         200,
         {},
         "<deviceInfo><model>X\r\n"},
        {"reply body under a status",
         [](auto& s) {
             // An empty body set for the path stays empty under status 500 instead of falling back
             // to the normal XML.
             s.SetPathReply("GetDiskInfo", "");
             s.SetPathStatus("GetDiskInfo", 500);
         },
         "/GetDiskInfo",
         500,
         {},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        devsim::CShortPortServer server;
        c.set(server);
        ASSERT_TRUE(server.Start());
        simtest::CWireClient client(server.Port());
        const auto reply = client.Exchange(Request(c.path));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Status(), c.status);
        if (c.header) {
            EXPECT_EQ(reply->Header(c.header->first), c.header->second);
            // Exactly one field of that name means a replaced or added field did not leave a
            // duplicate behind.
            EXPECT_EQ(FieldCount(*reply, c.header->first), 1u) << reply->head;
        }
        // Cases with no expected body, such as the SearchRecord one, skip this check.
        if (c.body) {
            EXPECT_EQ(reply->body, *c.body);
        }
    }
}

TEST(ShortPortTest, PathDelayReplacesTheCommonOne) {
    devsim::CShortPortServer server;
    // Far longer than the client waits: an answer at all shows the path's own delay ruled.
    server.SetDelay(std::chrono::minutes(10));
    // A delay of zero for this path overrides the ten-minute common delay, so its reply comes at
    // once.
    server.SetPathDelay("GetDeviceInfo", std::chrono::milliseconds(0));
    server.SetPathDelay("GetDateAndTime", std::chrono::milliseconds(150));
    ASSERT_TRUE(server.Start());
    simtest::CWireClient client(server.Port());
    const auto quick = client.Exchange(Request("/GetDeviceInfo"));
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->Status(), 200);
    // Timing starts after the quick exchange so only the slow one is measured; only a lower bound
    // is checked.
    const auto start = std::chrono::steady_clock::now();
    const auto slow = client.Exchange(Request("/GetDateAndTime"));
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->Status(), 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

TEST(ShortPortTest, ClearedFaultsAnswerNormally) {
    devsim::CShortPortServer server;
    server.SetPathStatus("GetDeviceInfo", 500);
    server.SetPathHeader("GetDeviceInfo", "X-Broken", "yes");
    ASSERT_TRUE(server.Start());
    simtest::CWireClient client(server.Port());
    const auto broken = client.Exchange(Request("/GetDeviceInfo"));
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->Status(), 500);
    // Faults are cleared while the server is running, and the same connection then gets a normal
    // reply without the extra field.
    server.ClearPathFaults();
    const auto reply = client.Exchange(Request("/GetDeviceInfo"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Status(), 200);
    EXPECT_FALSE(reply->Header("X-Broken"));
}

}  // namespace
