/*
 * Table checks for the report text helpers. They cover how Excerpt cuts to a byte limit at a UTF-8
 * boundary and counts what it dropped, how SafeText escapes what a file cannot hold, how XmlText
 * escapes for elements and attributes, how ValidUtf8 repairs only invalid bytes, and how
 * MaskSecrets masks secrets. Each row's name is streamed with its failure.
 */
#include <string>

#include <gtest/gtest.h>

#include "report/ReportText.h"

namespace {

TEST(ReportText, ExcerptCutsAtACharacterBoundaryAndSaysWhatIsLeft) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string want;
    };
    const std::string euro = "\xe2\x82\xac";  // three bytes
    // "ab€z" is 6 bytes. A limit of 3 or 4 would split €, so Excerpt backs up to 2 bytes and
    // reports 6 - 2 = 4 more. A limit of 5 keeps € and reports 1. Stray continuation bytes with no
    // lead byte are cut exactly at the limit.
    const Case cases[] = {
        {"fits", "abc", 3, "abc"},
        {"ascii cut", "abcdef", 4, "abcd… (2 more bytes)"},
        {"inside a character", "ab" + euro + "z", 3, "ab… (4 more bytes)"},
        {"inside its last byte", "ab" + euro + "z", 4, "ab… (4 more bytes)"},
        {"right after a character", "ab" + euro + "z", 5, "ab" + euro + "… (1 more bytes)"},
        {"limit one", euro + euro, 1, "… (6 more bytes)"},
        {"not UTF-8 is cut where it is", "a\x82\x82\x82\x82", 3, "a\x82\x82… (2 more bytes)"},
    };
    for (const Case& c : cases) EXPECT_EQ(report::Excerpt(c.text, c.limit), c.want) << c.name;
}

TEST(ReportText, SafeTextEscapesWhatAFileCannotHold) {
    struct Case {
        const char* name;
        std::string text;
        bool oneLine;
        std::string want;
    };
    const Case cases[] = {
        {"text kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\ta\r\nb", false,
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\ta\r\nb"},
        {"one line", "a\r\nb", true, "a\\r\\nb"},
        {"NUL and escape", std::string("a\0b\x1b[0m", 7), false, "a\\x00b\\x1B[0m"},
        {"delete", "\x7f", false, "\\x7F"},
        {"stray bytes", "\xff\xc3(\x80", false, "\\xFF\\xC3(\\x80"},
        {"truncated sequence", "\xe2\x82", false, "\\xE2\\x82"},
        {"overlong slash", "\xc0\xaf", false, "\\xC0\\xAF"},
        {"surrogate", "\xed\xa0\x80", false, "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false, "\\xF4\\x90\\x80\\x80"},
        {"C1 control", "\xc2\x85", false, "\\u{0085}"},
        {"not characters", "\xef\xbf\xbe\xef\xbf\xbf", false, "\\u{FFFE}\\u{FFFF}"},
    };
    for (const Case& c : cases) EXPECT_EQ(report::SafeText(c.text, c.oneLine), c.want) << c.name;

    // The > of "]]>" is escaped, and CR becomes &#13;. With true, LF and tab also become
    // references, so they survive as attribute values.
    EXPECT_EQ(report::XmlText("<a b=\"1\">]]>&'\r\n", false),
              "&lt;a b=&quot;1&quot;&gt;]]&gt;&amp;&apos;&#13;\n");
    EXPECT_EQ(report::XmlText("a\n\tb", true), "a&#10;&#9;b");
    // Unlike SafeText, the 0x01 control stays raw; only the invalid 0xFF is escaped.
    EXPECT_EQ(report::ValidUtf8("\x01\xff\xc3\xa9"), "\x01\\xFF\xc3\xa9");
}

TEST(ReportText, MaskSecretsReplacesEveryOccurrence) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> secrets;
        std::string want;
    };
    // Each occurrence becomes eight asterisks whatever the secret's length: "hunter2" is 7 bytes
    // yet gives 8, and two in a row give 16. Trying the longest secret first masks "abcdef" whole
    // instead of leaving "ab" and "ef". An empty secret is skipped.
    const Case cases[] = {
        {"every occurrence",
         "pw=hunter2&again=hunter2hunter2",
         {"hunter2"},
         "pw=********&again=****************"},
        {"longest first", "abcdef", {"cd", "abcdef"}, "********"},
        {"empty secret ignored", "abc", {"", "x"}, "abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(report::MaskSecrets(c.text, c.secrets), c.want) << c.name;
}

}  // namespace
