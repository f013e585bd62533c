/*
 * Table-driven checks of the charset helpers, where each row gives a codeset and the exact output
 * expected and an empty result means the input was rejected. The strict converters refuse cut,
 * stray, overlong or surrogate bytes, while the Lenient helpers substitute and never fail. The
 * last test sets LC_ALL, asks LocalCodeset, and restores the variable.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "shortconn/Charset.h"

namespace {

// 你好 in UTF-8 and in GB18030.
const std::string kNihaoUtf8 = "\xE4\xBD\xA0\xE5\xA5\xBD";
const std::string kNihaoGb = "\xC4\xE3\xBA\xC3";

// One case: name is printed on failure, codeset goes to the converter unchanged, and out is the
// exact expected result.
struct Row {
    const char* name;
    std::string codeset;
    std::string in;
    std::string out;
};

TEST(Charset, AnsiToUtf8) {
    const Row rows[] = {
        {"ascii passes", "UTF-8", "GetDeviceInfo\r\n", "GetDeviceInfo\r\n"},
        {"utf8 is a validity check", "UTF-8", kNihaoUtf8, kNihaoUtf8},
        {"utf8 cut inside a character", "UTF-8", kNihaoUtf8.substr(0, 4), ""},
        {"utf8 stray byte", "UTF-8",
         "ab\xFF"
         "cd",
         ""},
        {"gb18030 decodes", "GB18030", "x" + kNihaoGb, "x" + kNihaoUtf8},
        {"gb18030 cut lead byte", "GB18030", kNihaoGb.substr(0, 3), ""},
        {"latin1 always valid", "ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
        {"C locale ascii counts as utf8", "ANSI_X3.4-1968", kNihaoUtf8, kNihaoUtf8},
        {"unknown codeset gives empty", "NO-SUCH-CODESET", "abc", ""},
        {"empty stays empty", "GB18030", "", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(AnsiToUtf8(r.in, r.codeset), r.out) << r.name;
}

TEST(Charset, Utf8ToAnsi) {
    // An unencodable character becomes one '?' per character, not per byte, so the two six-byte
    // characters give two '?'.
    const Row rows[] = {
        {"utf8 to utf8", "UTF-8", kNihaoUtf8, kNihaoUtf8},
        {"gb18030 encodes", "GB18030", kNihaoUtf8 + "!", kNihaoGb + "!"},
        {"missing characters become ?", "ISO-8859-1", "a" + kNihaoUtf8 + "\xC3\xA9", "a??\xE9"},
        {"invalid utf8 gives empty", "GB18030", "ok\xE5\x89", ""},
        {"overlong form is invalid", "UTF-8", "\xC0\xAF", ""},
        {"surrogate is invalid", "UTF-8", "\xED\xA0\x80", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(Utf8ToAnsi(r.in, r.codeset), r.out) << r.name;
}

TEST(Charset, ReplyToDisplay) {
    const Row rows[] = {
        {"LF becomes CR LF", "UTF-8", "HTTP/1.1 200 OK\n\n<a/>\n",
         "HTTP/1.1 200 OK\r\n\r\n<a/>\r\n"},
        {"CR LF becomes CR CR LF", "UTF-8", "a\r\nb", "a\r\r\nb"},
        {"lone CR stays", "UTF-8", "a\rb", "a\rb"},
        {"converted before LF rewrite", "GB18030", kNihaoUtf8 + "\n", kNihaoGb + "\r\n"},
        {"invalid reply shows empty", "UTF-8", "<a>\xE9\x97\n", ""},
    };
    // The rows fix the order: convert first, then put a CR before every LF, even one already after
    // a CR, so CR LF becomes CR CR LF.
    for (const auto& r : rows) EXPECT_EQ(ReplyToDisplay(r.in, r.codeset), r.out) << r.name;
}

TEST(Charset, LenientHelpersNeverFail) {
    EXPECT_EQ(LocalToUtf8Lenient("a\xFF"
                                 "b",
                                 "UTF-8"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(LocalToUtf8Lenient(kNihaoGb, "GB18030"), kNihaoUtf8);
    EXPECT_EQ(Utf8ToLocalLenient("a" + kNihaoUtf8, "ISO-8859-1"), "a??");
    EXPECT_EQ(Utf8ToLocalLenient(kNihaoUtf8, "GB18030"), kNihaoGb);
    // Large text goes through in bulk, with the substitutions in place.
    std::string big;
    for (int i = 0; i < 2000; ++i) big += "x" + kNihaoUtf8;
    const std::string local = Utf8ToLocalLenient(big, "ISO-8859-1");
    // Each of the 2000 repetitions is "x" plus two characters that each become one '?', so 2000 ×
    // 3 = 6000 bytes.
    ASSERT_EQ(local.size(), 6000u);
    EXPECT_EQ(local.substr(0, 6), "x??x??");
}

// Under a bare C locale the console still treats text as UTF-8, and asking does not change
// the process's locale.
TEST(Charset, LocalCodesetUnderCLocale) {
    // LC_ALL is saved so the test leaves the environment as it found it; a null getenv means it
    // was unset, so it is unset again afterwards.
    const char* saved = std::getenv("LC_ALL");
    const std::string savedValue = saved ? saved : "";
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(LocalCodeset(), "UTF-8");
    setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(LocalCodeset(), "UTF-8");
    if (saved)
        setenv("LC_ALL", savedValue.c_str(), 1);
    else
        unsetenv("LC_ALL");
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
}

}  // namespace
