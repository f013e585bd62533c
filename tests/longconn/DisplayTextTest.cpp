/*
 * Tests two helpers with tables of cases. ShortenForDisplay keeps text readable by cutting each
 * over-long line to a head and a tail around a "... [N bytes not shown] ..." marker, and by
 * capping the size of the whole text. ParseLongPort turns text into a port number, or 0 when it
 * refuses the text. Each row carries its own label or input, so a failing row names itself in the
 * gtest output. The byte counts are checked exactly: the head, the hidden count and the tail must
 * add back up to the original.
 */
#include <gtest/gtest.h>

#include <string>

#include "longconn/DisplayText.h"
#include "longconn/LongConnection.h"

namespace {

// One row of the shortening table: a label printed on failure, the input, the per-line limit
// passed in, and the exact expected output.
struct ShortenCase {
    const char* why;
    std::string in;
    std::size_t limit;
    std::string out;
};

TEST(ShortenForDisplay, Table) {
    // Sixteen NUL bytes, built with the count constructor, since a string literal would end at its
    // first NUL.
    const std::string e8(16, '\0');
    // Each "\xC3\xA9" is two bytes, so the input is 16 bytes. With a limit of 10, a plain
    // five-byte cut would split a character, so the expected output keeps four bytes on each side
    // and hides 8.
    std::string utf8;  // eight two-byte characters
    for (int i = 0; i < 8; ++i) utf8 += "\xC3\xA9";
    // A line's '\r' counts toward its length. In the fourth row the cut line is
    // "aaaaaXXXXXXXXXXccccc\r", which is 21 bytes: 5 kept at the head, 11 hidden, and 5 kept at
    // the tail, ending in the '\r'. Lines at or under the limit, and the line ends themselves,
    // pass through as they are.
    const ShortenCase cases[] = {
        {"short text unchanged", "a\nbb\r\nccc", 10, "a\nbb\r\nccc"},
        {"a line of exactly the limit unchanged", "0123456789\n", 10, "0123456789\n"},
        {"one byte over keeps both halves", "aaaaabccccc", 10,
         "aaaaa... [1 bytes not shown] ...ccccc"},
        {"only the long line is cut, line ends kept", "head\naaaaaXXXXXXXXXXccccc\r\ntail", 10,
         "head\naaaaa... [11 bytes not shown] ...cccc\r\ntail"},
        {"every long line is cut", "aaaaaXXXXXXbbbbb\nccccc\nddddd!!!!!!!!eeeee", 10,
         "aaaaa... [6 bytes not shown] ...bbbbb\nccccc\nddddd... [8 bytes not shown] ...eeeee"},
        {"cuts fall between utf-8 characters", utf8, 10,
         "\xC3\xA9\xC3\xA9... [8 bytes not shown] ...\xC3\xA9\xC3\xA9"},
        {"nul bytes are counted like any other", "ab" + e8 + "cd", 4,
         "ab... [16 bytes not shown] ...cd"},
    };
    // Streaming the label after the check makes a failing row name itself.
    for (const auto& c : cases) EXPECT_EQ(ShortenForDisplay(c.in, c.limit), c.out) << c.why;
}

// A single line of over five megabytes must shrink to about one head and one tail.
TEST(ShortenForDisplay, MultiMegabyteSingleLineBecomesSmall) {
    // An unwrapped Base64 picture inside a pushed event.
    const std::string body = "<img>" + std::string(5u << 20, 'Q') + "</img>\r\n";
    // Nothing here needs the declared length to match the body. The start line and header lines
    // are short and must survive intact.
    const std::string msg = "POST /e HTTP/1.1\r\nContent-Length: 9\r\n\r\n" + body;
    const std::string shown = ShortenForDisplay(msg);
    // Fewer than two run limits' worth of bytes may remain, so only one cut of the long line fits.
    EXPECT_LT(shown.size(), 2 * kDisplayRunLimit);
    EXPECT_EQ(shown.substr(0, 40), msg.substr(0, 40));
    // The hidden count is the body line without its '\n', which is body.size() - 1 bytes including
    // the '\r', minus the kDisplayRunLimit bytes kept around the marker.
    EXPECT_NE(
        shown.find("[" + std::to_string(body.size() - 1 - kDisplayRunLimit) + " bytes not shown]"),
        std::string::npos);
    // The end of the long line and its line end are kept as the tail.
    EXPECT_EQ(shown.substr(shown.size() - 20), msg.substr(msg.size() - 20));
}

// Only plain decimal digits giving 1 to 65535 are accepted. Leading zeros are allowed ("00080"
// gives 80). Blanks, signs, trailing junk, 0 and values past 65535 are refused. "4294967376" is
// 2^32 + 80, so a parser that wrapped at 32 bits would wrongly accept it as 80.
TEST(ParseLongPort, DigitsFrom1To65535OrNothing) {
    const struct {
        const char* text;
        std::uint16_t port;  // 0: refused
    } cases[] = {
        {"8000", 8000},   {"70000", 0}, {" 8080x", 0}, {"\t+443", 0}, {"abc", 0},
        {"", 0},          {"-1", 0},    {"65536", 0},  {"0", 0},      {"1", 1},
        {"65535", 65535}, {"- 5", 0},   {"00080", 80}, {"85337", 0},  {"4294967376", 0},
    };
    // The input is quoted in the failure message, so empty and blank-led inputs stay visible.
    for (const auto& c : cases) EXPECT_EQ(ParseLongPort(c.text), c.port) << '"' << c.text << '"';
}

}  // namespace

// Many lines, each short enough to pass alone, must still be cut down in total to one head, one
// marker and one tail.
TEST(ShortenForDisplay, ManyShortLinesAreCappedInTotal) {
    std::string wrapped = "POST /SendSmartEvent HTTP/1.1\r\nContent-Length: 1\r\n\r\n";
    // Each added line is 76 copies of one letter plus CRLF, with the letter cycling through the
    // alphabet, until the text passes 5 MiB.
    for (int i = 0; wrapped.size() < 5u * 1024 * 1024; ++i)
        wrapped += std::string(76, char('A' + i % 26)) + "\r\n";
    const std::string shown = ShortenForDisplay(wrapped);
    // The 4096 bytes above kDisplayTotalLimit allow for the marker and for where the cut lands.
    EXPECT_LE(shown.size(), kDisplayTotalLimit + 4096);
    // rfind with position 0 checks that the output starts with the request line.
    EXPECT_EQ(shown.rfind("POST /SendSmartEvent HTTP/1.1\r\n", 0), 0u);
    const std::size_t marker = shown.find("... [");
    ASSERT_NE(marker, std::string::npos);
    // The marker opens with "... [", five characters. stoull reads the digits after it and stops
    // at the space before "bytes".
    const std::size_t count = std::stoull(shown.substr(marker + 5));
    // The marker ends with "] ...\n", six characters, so markerEnd is the first tail byte.
    const std::size_t markerEnd = shown.find("] ...\n", marker) + 6;
    // Head and tail are the original's own bytes, and the count is exactly what is missing.
    EXPECT_EQ(wrapped.compare(0, marker - 1, shown, 0, marker - 1), 0);
    const std::size_t tail = shown.size() - markerEnd;
    EXPECT_EQ(wrapped.compare(wrapped.size() - tail, tail, shown, markerEnd, tail), 0);
    // Head, hidden count and tail together account for every byte of the original, no more and no
    // fewer.
    EXPECT_EQ((marker - 1) + count + tail, wrapped.size());
    // Text inside the cap is untouched.
    const std::string small = wrapped.substr(0, 100000);
    // 100000 bytes of these lines are within the total cap, so nothing is cut.
    EXPECT_EQ(ShortenForDisplay(small), small);
}
