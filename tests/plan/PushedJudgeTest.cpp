/*
 * Tests how a pushed HTTP message is matched against a plan's expectation, how a JPEG is judged
 * whole, and how the pictures saved for smart events are checked. Small helpers build a raw POST
 * request and JPEG segments, and WholeJpeg assembles a full image from those segments. Each test
 * runs a table of cases, names each case with SCOPED_TRACE, and compares the result with the
 * expected outcome or with the exact fault text. The picture test writes real files into a
 * temporary directory, because CheckPictures reads them from disk.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plan/Evaluate.h"
#include "tests/TestDir.h"

namespace {

// Content-Length is taken from the body as given, so a message cut afterwards claims more bytes
// than it holds.
std::string Pushed(const std::string& target, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nContent-Type: application/xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Segment(unsigned char marker, const std::string& payload) {
    // A JPEG segment length counts its own two length bytes but not the marker: a 7-byte payload
    // gives 9, written as 00 09.
    std::size_t length = payload.size() + 2;
    // The high byte comes first; a payload over 65533 bytes would not fit in the two bytes.
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                       static_cast<char>(length & 0xFF)} +
           payload;
}

// SOI, APP0, an APP1 holding a thumbnail's own markers, SOF0, a scan whose data has a stuffed
// FF 00 and a restart marker, EOI.
std::string WholeJpeg() {
    std::string thumbnail = "\xFF\xD8\x01\x02\xFF\xD9";
    return std::string("\xFF\xD8", 2) + Segment(0xE0, std::string("JFIF\0\x01\x02", 7)) +
           Segment(0xE1, "Exif" + thumbnail) + Segment(0xC0, std::string("\x08\x00\x10", 3)) +
           Segment(0xDA, std::string("\x01\x01\x00", 3)) +
           std::string("\x12\x34\xFF\x00\x56\xFF\xD0\x78\xFF\xFF\xD9", 11);
}

}  // namespace

TEST(Matches, ChecksPathKindAndXPathOfTheBody) {
    const std::string alarm = Pushed("/SendAlarm?seq=3", "<alarm><type>motion</type></alarm>");
    struct Case {
        const char* name;
        std::optional<std::string> path;
        plan::PushedKind kind;
        std::optional<std::string> xpath;
        std::string message;
        bool smartEvent;
        bool matches;
    };
    // The headers take 84 bytes and the body 37, so cutting at 120 drops the last body byte, and
    // the body XML is left unclosed as well.
    const std::string cutEvent =
        Pushed("/SendSmartEvent", "<event><type>face</type><picture>AAAA").substr(0, 120);
    // In order, the cases cover the path with and without its query, path expansion, the kind,
    // then the XPath, which must hold and not just select a node.
    const std::vector<Case> cases = {
        {"anything", std::nullopt, plan::PushedKind::Any, std::nullopt, alarm, false, true},
        {"path without its query", "/SendAlarm", plan::PushedKind::Any, std::nullopt, alarm, false,
         true},
        {"path with its query", "/SendAlarm?seq=3", plan::PushedKind::Any, std::nullopt, alarm,
         false, true},
        {"other query", "/SendAlarm?seq=4", plan::PushedKind::Any, std::nullopt, alarm, false,
         false},
        {"path is exact", "/SendAlarm2", plan::PushedKind::Any, std::nullopt, alarm, false, false},
        {"path from a variable", "/{{what}}", plan::PushedKind::Any, std::nullopt, alarm, false,
         true},
        {"unknown variable matches nothing", "/{{nope}}", plan::PushedKind::Any, std::nullopt,
         alarm, false, false},
        {"kind pushed", std::nullopt, plan::PushedKind::Pushed, std::nullopt, alarm, false, true},
        {"kind smart-event", std::nullopt, plan::PushedKind::SmartEvent, std::nullopt, alarm, false,
         false},
        {"xpath holds", std::nullopt, plan::PushedKind::Any, "//type = 'motion'", alarm, false,
         true},
        {"xpath false", std::nullopt, plan::PushedKind::Any, "//type = 'face'", alarm, false,
         false},
        {"xpath empty node set", std::nullopt, plan::PushedKind::Any, "//zone", alarm, false,
         false},
        {"xpath that does not compile", std::nullopt, plan::PushedKind::Any, "//[", alarm, false,
         false},
        {"cut smart event still judged", std::nullopt, plan::PushedKind::SmartEvent,
         "//type = 'face'", cutEvent, true, true},
        {"cut pushed message is not", std::nullopt, plan::PushedKind::Any, "//type = 'face'",
         cutEvent, false, false},
    };
    // Supplies "what" to the variable-path case; "nope" is left out on purpose, and a path that
    // cannot be expanded gives no match rather than an error.
    const plan::Variables variables = {{"what", "SendAlarm"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plan::PushedExpectation e;
        e.path = c.path;
        e.kind = c.kind;
        e.xpath = c.xpath;
        // The second field marks the message as a smart event, and only the cut case sets it.
        plan::PushedView view{c.message, c.smartEvent, {}};
        EXPECT_EQ(plan::Matches(e, view, variables, {}), c.matches);
    }
}

TEST(Jpeg, WholeOnlyWhenEveryPartIsThere) {
    const std::string whole = WholeJpeg();
    // Replacing the end marker with another FF C4 segment, a second scan and a new end marker
    // gives an image with two scans, which must still count as whole.
    std::string progressive = whole.substr(0, whole.size() - 2) +
                              Segment(0xC4, std::string("\x00\x01", 2)) +
                              Segment(0xDA, std::string("\x01\x01\x00", 3)) + "\x9A\xFF\xD9";
    std::string badLength = whole;
    // Offset 15 is SOI (2 bytes), then APP0's marker and length (4) and its payload (7), then
    // APP1's marker (2); this sets APP1's length to 1, below the minimum of 2.
    badLength[2 + 4 + 7 + 2] = 0;  // APP1's length bytes follow APP0 and its marker
    badLength[2 + 4 + 7 + 3] = 1;
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> fault;
    };
    // Offsets in the fault texts count from the first byte: APP1 starts at 13, and its 10-byte
    // payload gives length 12, so cutting at 20 ends inside it.
    const std::vector<Case> cases = {
        {"whole", whole, std::nullopt},
        {"two scans", progressive, std::nullopt},
        {"empty", "", "it does not start with FF D8"},
        {"not a JPEG", "\x89PNG\r\n", "it does not start with FF D8"},
        {"cut in the scan", whole.substr(0, whole.size() - 4),
         "cut in the scan data before the end marker FF D9"},
        {"no end marker", whole.substr(0, whole.size() - 2),
         "cut in the scan data before the end marker FF D9"},
        {"cut inside a segment", whole.substr(0, 20),
         "segment FF E1 at offset 13 runs past the "
         "end (length 12)"},
        {"cut after the start", whole.substr(0, 2), "cut before any scan"},
        {"bad segment length", badLength, "segment FF E1 at offset 13 has length 1"},
        {"bytes after the end", whole + std::string(3, '\0'),
         "3 bytes follow the end marker FF D9"},
        {"end before any scan", std::string("\xFF\xD8\xFF\xD9", 4), "it ends before any scan"},
        {"garbage between segments", std::string("\xFF\xD8", 2) + "x" + whole.substr(2),
         "byte 78 at offset 2 is not a marker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plan::JpegFault(c.bytes), c.fault);
        // IsCompleteJpeg must agree with JpegFault, being true exactly when no fault is found.
        EXPECT_EQ(plan::IsCompleteJpeg(c.bytes), !c.fault.has_value());
    }
}

TEST(CheckPictures, CountsAndReadsEachEventsPictures) {
    TestDir dir;
    ASSERT_TRUE(dir.made());
    // Write returns the full path of the file it writes, and that path is what the events list and
    // the expected messages use.
    const std::string whole = dir.Write("a/whole.jpg", WholeJpeg());
    const std::string cut = dir.Write("a/cut.jpg", WholeJpeg().substr(0, WholeJpeg().size() - 2));
    // This path is never written, so reading it fails with the system's error text.
    const std::string missing = dir / "a/missing.jpg";
    // Builds an expectation: a comparison with a count, or completeness on its own when compare is
    // empty.
    auto expect = [](const char* text, std::optional<plan::Compare> compare, long count,
                     bool complete) {
        plan::PictureExpectation e;
        e.text = text;
        e.compare = compare;
        e.count = count;
        e.complete = complete;
        return e;
    };
    struct Case {
        plan::PictureExpectation expectation;
        std::vector<std::vector<std::string>> events;
        std::string failure;
    };
    // Each inner list holds the pictures of one matched event; counts are checked per event, and a
    // failure names the first failing event counting from 1, with "picture" in the singular when
    // the count is 1.
    const std::vector<Case> cases = {
        {expect("expect pictures >= 1", plan::Compare::GreaterEqual, 1, false),
         {{whole}, {whole, cut}},
         ""},
        {expect("expect pictures == 2", plan::Compare::Equal, 2, false),
         {{whole, whole}, {whole}},
         "expect pictures == 2: smart event 2 saved 1 picture"},
        {expect("expect pictures > 0", plan::Compare::Greater, 0, false),
         {{}},
         "expect pictures > 0: smart event 1 saved 0 pictures"},
        {expect("expect pictures complete", std::nullopt, 0, true), {{whole}, {whole}}, ""},
        {expect("expect pictures complete", std::nullopt, 0, true),
         {{whole}, {whole, cut}},
         "expect pictures complete: " + cut +
             " is not a whole JPEG: cut in the scan data before the end marker FF D9"},
        {expect("expect pictures complete", std::nullopt, 0, true),
         {{missing}},
         "expect pictures complete: cannot read " + missing + " (No such file or directory)"},
        {expect("expect pictures complete", std::nullopt, 0, true),
         {{dir / "a"}},
         "expect pictures complete: cannot read " + (dir / "a") + " (not a regular file)"},
        {expect("expect pictures >= 1", plan::Compare::GreaterEqual, 1, false),
         {},
         "expect pictures >= 1: no smart event was matched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectation.text);
        // Only pass and message are compared, and a passing outcome must carry an empty message.
        plan::Outcome outcome = plan::CheckPictures(c.expectation, c.events);
        EXPECT_EQ(outcome.pass, c.failure.empty());
        EXPECT_EQ(outcome.message, c.failure);
    }
}
