#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "devicesim/SmartEventBuilder.h"
#include "codec/Base64Decode.h"
#include "codec/Base64.h"

namespace {

// Decodes from an exactly sized heap copy into an output of exactly the text's length, so an
// address-sanitizer build catches any read or write past either end.
std::string Decode(const std::string& text) {
    std::unique_ptr<char[]> in(new char[text.size()]);
    if (!text.empty()) std::memcpy(in.get(), text.data(), text.size());
    std::unique_ptr<unsigned char[]> out(new unsigned char[text.size()]);
    const std::size_t n = Base64Decode(in.get(), text.size(), out.get());
    EXPECT_LE(n, text.size() / 4 * 3 + 2) << "more bytes than the text can carry";
    return std::string(reinterpret_cast<const char*>(out.get()), n);
}

std::string Bytes(std::initializer_list<unsigned> values) {
    std::string s;
    for (unsigned v : values) s += static_cast<char>(v);
    return s;
}

std::string RandomBytes(std::mt19937& rng, std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

struct DecodeCase {
    const char* name;
    std::string text;
    std::string expected;
};

class Base64DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64DecodeTable, Decodes) { EXPECT_EQ(Decode(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Base64DecodeTable,
    ::testing::Values(
        // RFC 4648 section 10: every padding shape, and the empty text.
        DecodeCase{"rfc_empty", "", ""}, DecodeCase{"rfc_f_two_pads", "Zg==", "f"},
        DecodeCase{"rfc_fo_one_pad", "Zm8=", "fo"}, DecodeCase{"rfc_foo_no_pad", "Zm9v", "foo"},
        DecodeCase{"rfc_foob", "Zm9vYg==", "foob"}, DecodeCase{"rfc_fooba", "Zm9vYmE=", "fooba"},
        DecodeCase{"rfc_foobar", "Zm9vYmFy", "foobar"},
        // The high half of the alphabet and bytes above 127.
        DecodeCase{"plus_slash", "+/+/", Bytes({0xFB, 0xFF, 0xBF})},
        // Line breaks where a group begins are skipped, CR LF or LF alone, several in a row.
        DecodeCase{"crlf_between_groups", "Zm9v\r\nYmFy", "foobar"},
        DecodeCase{"lf_between_groups", "Zm9v\nYmFy\n", "foobar"},
        DecodeCase{"leading_breaks", "\r\n\n\rZm9v", "foo"},
        // A line break inside a group takes its place with the value 0 (Z=25, m=38, then 9v).
        DecodeCase{"break_inside_group", "Zm\r\n9v", Bytes({0x66, 0x60, 0x00, 0xF6})},
        // Other characters outside the alphabet count as 0 (Z=25, !=0, 9=61, v=47).
        DecodeCase{"stray_char_is_zero", "Z!9v", Bytes({0x64, 0x0F, 0x6F})},
        DecodeCase{"space_is_zero", "Zm9 ", Bytes({0x66, 0x6F, 0x40})},
        // '=' counts only in the third and fourth place; elsewhere it is 0 (Q=16).
        DecodeCase{"pad_in_first_place", "=Q==", Bytes({0x01})},
        // After a padded group nothing more is decoded, whatever follows.
        DecodeCase{"breaks_after_padding", "Zg==\r\n", "f"},
        DecodeCase{"blanks_after_padding", "Zm8=   ", "fo"},
        DecodeCase{"text_after_padding", "Zg==Zm9v", "f"},
        DecodeCase{"pad_third_then_letter", "Zg=vZm9v", "f"},
        // A final group cut short decodes like a padded one; a lone character gives nothing.
        DecodeCase{"short_one_char", "Zm9vY", "foo"},
        DecodeCase{"short_two_chars", "Zm9vYg", "foob"},
        DecodeCase{"short_three_chars", "Zm9vYmE", "fooba"},
        DecodeCase{"short_pad_at_third", "Zm9vYg=", "foob"},
        DecodeCase{"only_breaks", "\r\n\r\n", ""}, DecodeCase{"lone_char", "Z", ""}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Wrapped text decodes as the unwrapped text does, at 76 columns with CR LF or LF, for every
// length of the last line; the console's own encoder and the simulator's agree with it.
TEST(Base64Decode, WrappedEqualsUnwrapped) {
    std::mt19937 rng(7);
    for (std::size_t n = 0; n < 400; ++n) {
        const std::string bytes = RandomBytes(rng, n);
        const std::string flat = devsim::Base64Encode(bytes);
        const std::string crlf = devsim::Base64Encode(bytes, 76);
        std::string lf;
        for (char c : crlf)
            if (c != '\r') lf += c;
        CBase64 console;
        console.nLineLength = 76;
        ASSERT_EQ(Decode(flat), bytes) << n;
        ASSERT_EQ(Decode(crlf), bytes) << n;
        ASSERT_EQ(Decode(lf), bytes) << n;
        ASSERT_EQ(Decode(crlf + "\r\n"), bytes) << "trailing line break, " << n;
        ASSERT_EQ(Decode(console.Encode(bytes.data(), bytes.size())), bytes) << n;
    }
}

// Hostile text: any mix of alphabet, padding, line breaks, blanks and high bytes, at every short
// length. The sanitizer build watches both exactly sized buffers; the count must fit the text.
TEST(Base64Decode, RandomTextNeverOverruns) {
    const std::string pool = "AZaz09+/====\r\n\r\n \t\x80\xFF!";
    std::mt19937 rng(11);
    for (int round = 0; round < 20000; ++round) {
        const std::size_t len = rng() % 41;
        std::string text(len, '\0');
        for (char& c : text) c = pool[rng() % pool.size()];
        ASSERT_LE(Decode(text).size(), len * 3 / 4) << ::testing::PrintToString(text);
    }
}

// Whatever follows padded Base64 (blanks, breaks, more Base64, junk) adds nothing.
TEST(Base64Decode, JunkAfterPaddingIgnored) {
    const std::string pool = "AZaz09+/=\r\n \xFF";
    std::mt19937 rng(5);
    for (int round = 0; round < 2000; ++round) {
        std::size_t n = rng() % 60;
        if (n % 3 == 0) ++n;  // padded
        const std::string bytes = RandomBytes(rng, n);
        std::string junk(rng() % 12, '\0');
        for (char& c : junk) c = pool[rng() % pool.size()];
        ASSERT_EQ(Decode(devsim::Base64Encode(bytes, round % 2 ? 76 : 0) + junk), bytes)
            << ::testing::PrintToString(junk);
    }
}

TEST(Base64Decode, NullArgumentsGiveNothing) {
    unsigned char out[4] = {};
    EXPECT_EQ(Base64Decode(nullptr, 4, out), 0u);
    EXPECT_EQ(Base64Decode("Zm9v", 4, nullptr), 0u);
}

}  // namespace
