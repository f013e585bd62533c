/*
 * Tests the helpers that turn a protocol XML file into a keep-alive subscribe request. They take
 * the interface name from the file's path, load the file under a size limit, put a learnt server
 * address in place of the file's one, and format the request. Files are written into a TestDir,
 * including sparse and FIFO cases. Built requests are compared against FormatKeepAliveRequest
 * output or searched for their Host, Authorization and Content-Length lines. The checks cover that
 * Content-Length always matches the body actually sent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/InterfaceFiles.h"
#include "longconn/Subscription.h"
#include "codec/Base64.h"
#include "tests/TestDir.h"

namespace fs = std::filesystem;

namespace {

// The name is the text between the first "SUBSCRIBE_" anywhere in the path and the next "_test"
// after it; it is empty if either is missing. For example, "SUBSCRIBE_A_testing_test.xml" gives
// "A" because "_testing" already holds "_test".
TEST(Subscription, InterfaceNameFromPath) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"/opt/dv/protocol_long/Subscribe/SUBSCRIBE_AlarmStatus_test.xml", "AlarmStatus"},
        {"SUBSCRIBE_SetSubscribe_test.xml", "SetSubscribe"},
        // The first "SUBSCRIBE_" of the whole path counts, also in a directory name.
        {"/opt/SUBSCRIBE_tools/protocol_long/Subscribe/SUBSCRIBE_AlarmStatus_test.xml",
         "tools/protocol_long/Subscribe/SUBSCRIBE_AlarmStatus"},
        {"/opt/SUBSCRIBE_a_test/Subscribe/SUBSCRIBE_AlarmStatus_test.xml", "a"},
        // "_test" is searched only after the prefix.
        {"/opt/my_test/SUBSCRIBE_VFD_test.xml", "VFD"},
        {"SUBSCRIBE_A_testing_test.xml", "A"},
        {"SUBSCRIBE_AlarmStatus.xml", ""},          // no "_test"
        {"/x/AlarmStatus_test.xml", ""},            // no prefix
        {"/x/subscribe_AlarmStatus_test.xml", ""},  // letter case counts
        {"SUBSCRIBE__test.xml", ""},
        {"", ""},
    };
    for (const auto& [path, name] : table) EXPECT_EQ(InterfaceNameFromPath(path), name) << path;
}

// The address appears twice in the body, in the serverAddress CDATA and inside the url, so
// substitution has more than one place to replace.
const char kBody[] =
    "<config><serverAddress><![CDATA[192.0.2.10]]></serverAddress>"
    "<url><![CDATA[http://192.0.2.10:8888/x]]></url></config>";

// The host defaults to the body's address, so the Host header line also holds the text to be
// replaced.
std::string Request(const std::string& name, const std::string& body = kBody,
                    const std::string& host = "192.0.2.10") {
    return FormatKeepAliveRequest(host, name, "dXNlcjpwdw==", body);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct SubstitutionCase {
    const char* name;
    std::string request;
    std::string interfaceName;
    std::string serverAddress;
    std::string expected;
};

// The old address is the CDATA content following "serverAddress", and every occurrence of it in
// the request is replaced. The request is left as is for the exact name SetSubscribe in any letter
// case. It is also left alone when the learnt address is empty, and when the serverAddress, its
// CDATA, the CDATA end or the old address is missing or empty.
TEST(Subscription, ServerAddressSubstitution) {
    const std::string learnt = "198.51.100.7:9000";
    const std::vector<SubstitutionCase> table = {
        // Every occurrence, the Host line included (the file's address has no port here).
        {"every_occurrence", Request("AlarmStatus"), "AlarmStatus", learnt,
         ReplaceAll(Request("AlarmStatus"), "192.0.2.10", learnt)},
        {"set_subscribe_untouched", Request("SetSubscribe"), "SetSubscribe", learnt,
         Request("SetSubscribe")},
        {"set_subscribe_any_case", Request("setsubscribe"), "setsubscribe", learnt,
         Request("setsubscribe")},
        {"set_subscribe_upper", Request("SETSUBSCRIBE"), "SETSUBSCRIBE", learnt,
         Request("SETSUBSCRIBE")},
        {"longer_name_is_replaced", Request("SetSubscribeEx"), "SetSubscribeEx", learnt,
         ReplaceAll(Request("SetSubscribeEx"), "192.0.2.10", learnt)},
        {"no_known_address", Request("AlarmStatus"), "AlarmStatus", "", Request("AlarmStatus")},
        {"no_server_address", Request("A", "<config><url><![CDATA[192.0.2.10]]></url></config>"),
         "A", learnt, Request("A", "<config><url><![CDATA[192.0.2.10]]></url></config>")},
        {"no_cdata", Request("A", "<config><serverAddress>192.0.2.10</serverAddress></config>"),
         "A", learnt, Request("A", "<config><serverAddress>192.0.2.10</serverAddress></config>")},
        // A CDATA section before "serverAddress" does not count.
        {"cdata_only_before",
         Request("A", "<a><![CDATA[192.0.2.10]]></a><serverAddress>x</serverAddress>"), "A", learnt,
         Request("A", "<a><![CDATA[192.0.2.10]]></a><serverAddress>x</serverAddress>")},
        {"unclosed_cdata", Request("A", "<serverAddress><![CDATA[192.0.2.10"), "A", learnt,
         Request("A", "<serverAddress><![CDATA[192.0.2.10")},
        {"empty_old_address", Request("A", "<serverAddress><![CDATA[]]></serverAddress>"), "A",
         learnt, Request("A", "<serverAddress><![CDATA[]]></serverAddress>")},
        // The new address holds the old one: each occurrence replaced once, no endless loop.
        {"new_contains_old", Request("A"), "A", "192.0.2.10:1",
         ReplaceAll(Request("A"), "192.0.2.10", "192.0.2.10:1")},
    };
    for (const SubstitutionCase& c : table)
        EXPECT_EQ(SubstituteServerAddress(c.request, c.interfaceName, c.serverAddress), c.expected)
            << c.name;
    // The Host line really is among the replaced places.
    EXPECT_NE(table[0].expected.find("\r\nHost: " + learnt + "\r\n"), std::string::npos);
}

TEST(Subscription, LoadProtocolFile) {
    TestDir dir;
    // The length argument keeps the embedded NUL and the bytes after it. The file must come back
    // byte for byte, non-UTF-8 included.
    const std::string bytes("\xE4\xB8\xAD\xFF\x00<a/>\r\n", 10);
    EXPECT_EQ(LoadProtocolFile(dir.Write("f.xml", bytes)), bytes);
    EXPECT_EQ(LoadProtocolFile(dir.Write("empty.xml", "")), std::nullopt);
    EXPECT_EQ(LoadProtocolFile(dir / "missing.xml"), std::nullopt);
    EXPECT_EQ(LoadProtocolFile(dir.path()), std::nullopt);  // a directory
    const std::string fifo = dir / "SUBSCRIBE_Fifo_test.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(LoadProtocolFile(fifo), std::nullopt);  // at once, without waiting for a writer
    EXPECT_EQ(LoadProtocolFile("/dev/zero"), std::nullopt);
    EXPECT_EQ(LoadProtocolFile(""), std::nullopt);

    // Over the limit: refused unread (sparse files, nothing written), and the reason is at hand.
    const std::string over = dir.Write("SUBSCRIBE_Over_test.xml", "<a/>");
    // truncate makes a sparse file one byte over kRequestFileLimit, which must be refused without
    // reading it.
    ASSERT_EQ(::truncate(over.c_str(), static_cast<off_t>(kRequestFileLimit) + 1), 0);
    EXPECT_EQ(LoadProtocolFile(over), std::nullopt);
    const std::string huge = dir.Write("SUBSCRIBE_Huge_test.xml", "<a/>");
    // 1 << 40 is 1099511627776 bytes, the figure the error message is expected to spell out below.
    ASSERT_EQ(::truncate(huge.c_str(), off_t{1} << 40), 0);
    EXPECT_EQ(LoadProtocolFile(huge), std::nullopt);
    EXPECT_FALSE(BuildSubscribeRequest("h", "Huge", huge, "u", "p", ""));
    // CheckRequestFile reports the refusal as an error value that RequestFileMessage turns into
    // text naming the size.
    const auto checked = CheckRequestFile(huge);
    ASSERT_FALSE(checked);
    EXPECT_NE(RequestFileMessage(checked.error()).find("1099511627776 bytes"), std::string::npos);
    const std::string limit = dir.Write("SUBSCRIBE_Limit_test.xml", "<a/>");
    // A file of exactly the limit is accepted and read whole.
    ASSERT_EQ(::truncate(limit.c_str(), static_cast<off_t>(kRequestFileLimit)), 0);
    EXPECT_EQ(LoadProtocolFile(limit)->size(), kRequestFileLimit);
}

// Content-Length must count bytes, not characters: "\xC3\xA9" is one letter but two bytes.
TEST(Subscription, BuildCountsBytesOfNonAsciiFile) {
    TestDir dir;
    const std::string bytes = "<config>\xC3\xA9t\xE9 \xE4\xB8\xAD</config>";
    const std::string file = dir.Write("Subscribe/SUBSCRIBE_AlarmStatus_test.xml", bytes);
    const auto request =
        BuildSubscribeRequest("192.0.2.10", "AlarmStatus", file, "admin", "123456", "");
    ASSERT_TRUE(request);
    EXPECT_EQ(*request,
              FormatKeepAliveRequest("192.0.2.10", "AlarmStatus", "YWRtaW46MTIzNDU2", bytes));
    EXPECT_NE(request->find("Content-Length: " + std::to_string(bytes.size()) + "\r\n"),
              std::string::npos);
}

// The learnt addresses here are shorter, much longer and equal in length to the old one, so
// Content-Length has to be recomputed from the body after substitution.
TEST(Subscription, LearntAddressOfAnotherLengthKeepsContentLengthTrue) {
    TestDir dir;
    const std::string bytes =
        "<config><serverAddress><![CDATA[192.0.2.10:8888]]></serverAddress><x>192.0.2.10:8888</x></"
        "config>";
    const std::string file = dir.Write("Subscribe/SUBSCRIBE_AlarmStatus_test.xml", bytes);
    for (const std::string learnt :
         {"10.0.0.1:1", "http://127.0.0.1/subscription/1", "192.0.2.10:8889"}) {
        const auto request =
            BuildSubscribeRequest("192.0.2.10", "AlarmStatus", file, "admin", "123456", learnt);
        ASSERT_TRUE(request);
        // The body starts after the first blank line, four bytes past the "\r\n\r\n" found.
        const std::size_t headerEnd = request->find("\r\n\r\n");
        const std::string body = request->substr(headerEnd + 4);
        EXPECT_EQ(body.find("192.0.2.10:8888"), std::string::npos) << learnt;
        EXPECT_NE(request->find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
                  std::string::npos)
            << *request;
    }
}

// Refused: an empty host, an empty file and a missing file. The last call shows the same arguments
// with a good file succeed.
TEST(Subscription, BuildRefusesWhatItCannotUse) {
    TestDir dir;
    const std::string file = dir.Write("SUBSCRIBE_A_test.xml", "<a/>");
    EXPECT_FALSE(BuildSubscribeRequest("", "A", file, "u", "p", ""));
    EXPECT_FALSE(
        BuildSubscribeRequest("h", "A", dir.Write("SUBSCRIBE_B_test.xml", ""), "u", "p", ""));
    EXPECT_FALSE(BuildSubscribeRequest("h", "A", dir / "SUBSCRIBE_C_test.xml", "u", "p", ""));
    EXPECT_TRUE(BuildSubscribeRequest("h", "A", file, "u", "p", ""));
}

// Nothing is cut: long credentials and a body far beyond the old 20480-byte buffer.
TEST(Subscription, LongCredentialsAndLargeFileWhole) {
    TestDir dir;
    std::string body = "<config><serverAddress><![CDATA[192.0.2.10:8888]]></serverAddress>";
    while (body.size() < 100 * 1024) body += "<pad>0123456789abcdef</pad>\n";
    body += "</config>";
    const std::string file = dir.Write("SUBSCRIBE_Big_test.xml", body);
    // "u"*150 + ":" + "p"*149 is 300 bytes, which base64 turns into 300 / 3 * 4 = 400 characters.
    const std::string user(150, 'u'), password(149, 'p');
    const auto request = BuildSubscribeRequest("192.0.2.10", "Big", file, user, password, "");
    ASSERT_TRUE(request);
    const std::string credentials = EncodeBase64Text(CBase64{}, user + ":" + password);
    EXPECT_EQ(credentials.size(), 400u);
    EXPECT_NE(request->find("Authorization: Basic " + credentials + "\r\n"), std::string::npos);
    EXPECT_NE(request->find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    // The body must end the request intact, all 100 KiB of it.
    EXPECT_EQ(request->substr(request->size() - body.size()), body);
}

// The sample tree shipped beside the executable: names parse and the address is put in.
TEST(Subscription, SampleTree) {
    // Not __FILE__: a compiler cache may make it relative to the build folder.
    const fs::path tree = fs::path(DIDUVOZ_SOURCE_DIR) / "protocol_long/Subscribe";
    const std::vector<std::string> names = {"SetSubscribe", "AlarmStatus", "SmartEvent"};
    for (const std::string& name : names) {
        const std::string file = (tree / ("SUBSCRIBE_" + name + "_test.xml")).string();
        ASSERT_EQ(InterfaceNameFromPath(file), name);
        const auto request =
            BuildSubscribeRequest("192.0.2.10", name, file, "admin", "123456", "127.0.0.1:7777");
        ASSERT_TRUE(request) << file;
        const bool untouched = name == "SetSubscribe";
        EXPECT_EQ(request->find("<![CDATA[192.0.2.10:8888]]>") != std::string::npos, untouched)
            << name;
        EXPECT_EQ(request->find("<![CDATA[127.0.0.1:7777]]>") != std::string::npos, !untouched)
            << name;
    }
}

}  // namespace
