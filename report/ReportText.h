#pragma once
// What every report does to a text before it writes it: secrets out, cut to an excerpt, and bytes
// a file format cannot hold made visible as escapes. One place, so the reports agree.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace report {

inline constexpr std::size_t kExcerptBytes = 4096;
inline constexpr const char* kMask = "********";

// Every occurrence of each non-empty secret replaced by "********", longest secrets first so a
// secret that contains another is not half-masked.
std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets);

// At most limit bytes of text, cut where no UTF-8 sequence is split, then
// "… (N more bytes)" when something was left out.
std::string Excerpt(std::string_view text, std::size_t limit = kExcerptBytes);

// Text with what a line-oriented or XML 1.0 file cannot hold made visible: a byte that is not
// part of valid UTF-8 and a control character other than tab, line feed and carriage return
// become "\xHH"; a code point XML 1.0 forbids (U+FFFE, U+FFFF) and a C1 control become "\u{HHHH}".
// With oneLine, line feeds and carriage returns become "\n" and "\r" as well.
std::string SafeText(std::string_view text, bool oneLine = false);

// SafeText, then & < > " ' written as entities; line breaks and tabs as character references
// when forAttribute, so an attribute keeps them.
std::string XmlText(std::string_view text, bool forAttribute = false);

// Valid UTF-8 for JSON: SafeText's escapes for bytes that are not UTF-8, every other byte kept.
std::string ValidUtf8(std::string_view text);

// Masked, cut and escaped for a report: the order matters (mask before cutting, so a secret at
// the cut is still found whole).
std::string ReportExcerpt(std::string_view text, const std::vector<std::string>& secrets,
                          std::size_t limit = kExcerptBytes);

// Seconds with milliseconds, "1.234".
std::string SecondsText(long long milliseconds);

// A report file that could not be written.
struct ReportError {
    std::string path;
    std::string detail;  // the system's words
};
std::string ReportErrorMessage(const ReportError& error);

}  // namespace report
