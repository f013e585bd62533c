#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "request/RequestText.h"

namespace {

struct TextCase {
    const char* name;
    std::string text;
    std::string expected;
};

// Devices compare these bytes, so each is pinned whole.
class RequestTextTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(RequestTextTable, ByteForByte) { EXPECT_EQ(GetParam().text, GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Texts, RequestTextTable,
    ::testing::Values(
        TextCase{"ShortWithoutBody",
                 FormatShortRequestHeader("GetDeviceInfo", "QQ==", "h:80", false, 0),
                 "POST /GetDeviceInfo HTTP/1.1\r\nAuthorization: Basic QQ==\r\n"
                 "User-Agent: DidUvoz\r\nHost: h:80\r\n\r\n"},
        TextCase{"ShortWithBody", FormatShortRequestHeader("SetX/1", "QQ==", "h", true, 12),
                 "POST /SetX/1 HTTP/1.1\r\nAuthorization: Basic QQ==\r\nUser-Agent: DidUvoz\r\n"
                 "Host: h\r\nContent-Length: 12\r\n\r\n"},
        // Under Digest the credentials never show, whatever is passed.
        TextCase{"ShortDigestNote",
                 FormatShortRequestHeader("GetDeviceInfo", "QQ==", "h", true, 0,
                                          ShownAuthorization::DigestNote),
                 "POST /GetDeviceInfo HTTP/1.1\r\nAuthorization: Digest (answered to the "
                 "device's challenge)\r\nUser-Agent: DidUvoz\r\nHost: h\r\n"
                 "Content-Length: 0\r\n\r\n"},
        TextCase{"Credentials", BasicCredentials("admin", "123456"), "YWRtaW46MTIzNDU2"},
        // A colon in the password stays in; the device splits at the first one.
        TextCase{"CredentialsWithColon", BasicCredentials("u", "p:q"), "dTpwOnE="},
        TextCase{"CredentialsEmpty", BasicCredentials("", ""), "Og=="},
        TextCase{"SampleBodyOpening", BuiltinHeader("config"),
                 "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
                 "<config version=\"1.0\" xmlns=\"http://www.diduvoz.example/ver10\">\r\n\t"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// Credentials far past one Base64 line stay on one line: a break would end the header.
TEST(RequestText, LongCredentialsStayOnOneLine) {
    const std::string credentials = BasicCredentials("administrator", std::string(300, 'p'));
    EXPECT_EQ(credentials.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(credentials.size(), (14 + 300 + 2) / 3 * 4);
}

TEST(KeepAliveRequest, HeaderByteForByte) {
    EXPECT_EQ(
        FormatKeepAliveRequest("192.0.2.10", "AlarmStatus", "YWRtaW46MTIzNDU2", "<a>\r\n</a>"),
        "POST /AlarmStatus HTTP/1.1\r\n"
        "Authorization: Basic YWRtaW46MTIzNDU2\r\n"
        "User-Agent: DidUvoz\r\n"
        "Host: 192.0.2.10\r\n"
        "Content-Length: 9\r\n"
        "Connection: keep-alive\r\n"
        "Keep-Alive: 300 \r\n"
        "\r\n"
        "<a>\r\n</a>");
}

// The body goes out whole, NUL bytes included, so the length line stays true.
TEST(KeepAliveRequest, BodyWithNulIsWhole) {
    const std::string body("<a>\0b</a>", 9);
    const std::string request = FormatKeepAliveRequest("h", "X", "c", body);
    EXPECT_NE(request.find("Content-Length: 9\r\n"), std::string::npos);
    EXPECT_EQ(request.substr(request.size() - body.size()), body);
}

}  // namespace
