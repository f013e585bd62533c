#include <gtest/gtest.h>

#include "codec/Base64.h"

namespace {

struct Vector {
    const char* in;
    const char* out;
};

// RFC 4648 section 10: every padding case (none, "==", "=") and the empty input.
TEST(Base64, Rfc4648Vectors) {
    const Vector vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
    };
    CBase64 b64;
    for (const auto& v : vectors) EXPECT_EQ(EncodeBase64Text(b64, v.in), v.out) << v.in;
}

// Bytes above 0x7F must be taken as unsigned, or the top bits smear into the next index.
TEST(Base64, HighBytesAreUnsigned) {
    CBase64 b64;
    EXPECT_EQ(EncodeBase64Text(b64, "\xFF\xFE"), "//4=");
    EXPECT_EQ(EncodeBase64Text(b64, "\xFB\xFF\xBF"), "+/+/");
}

TEST(Base64, LineLengthBreaks) {
    struct Row {
        int lineLength;
        const char* in;
        const char* out;
    } rows[] = {
        {4, "foobar", "Zm9v\r\nYmFy"},    // a break between groups, none after the last
        {3, "foob", "Zm9\r\nvYg\r\n=="},  // padding counts as characters
        {8, "foobar", "Zm9vYmFy"},        // exactly one line: no trailing CR LF
    };
    for (const auto& r : rows) {
        CBase64 b64;
        b64.nLineLength = r.lineLength;
        EXPECT_EQ(EncodeBase64Text(b64, r.in), r.out) << r.lineLength << " " << r.in;
    }
}

// The old 64-byte buffers capped credentials at 45 bytes; the text encoder must carry on past
// that as one run with no line break.
TEST(Base64, CredentialsAroundOld45ByteLimit) {
    CBase64 b64;
    for (std::size_t n : {45u, 46u, 200u}) {
        const std::string creds = "admin:" + std::string(n - 6, 'p');
        const std::string out = EncodeBase64Text(b64, creds);
        EXPECT_EQ(out.size(), (n + 2) / 3 * 4) << n;
        EXPECT_EQ(out.find('\r'), std::string::npos) << n;
        EXPECT_EQ(out.substr(0, 8), "YWRtaW46") << n;  // "admin:"
    }
    EXPECT_EQ(EncodeBase64Text(b64, "admin:" + std::string(39, 'p')).size(), 60u);
    EXPECT_EQ(EncodeBase64Text(b64, "admin:" + std::string(40, 'p')),
              "YWRtaW46cHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcA==");
}

}  // namespace
