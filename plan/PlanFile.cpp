/*
 * Turns plan text into a Plan, checking each line as it goes, so that a bad plan is refused with
 * one PlanError naming the file and line. CPlanReader splits the text into lines and walks them:
 * header lines (plan, namespace, default) must come before the first step, include lines read
 * another plan file recursively, and every other line is tokenized by CLineCursor and handed by
 * ReadStepLine to the parser for actions, expectations or captures. A step is checked by
 * FinishStep once the next step, an include or the end of the file closes it. The reader shares
 * the chain of files being read (for cycles and depth), the step count across all includes, and
 * the per-step retry flag. LoadPlanFile reads a bounded file and passes it to ParsePlanText, which
 * also names the plan after its file when no plan line does.
 */
#include "plan/PlanFile.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/Files.h"
#include "plan/Variables.h"

namespace plan {

// A place with no positive line (whole-file errors use 0) prints as "file: message" instead of
// "file:0: message".
std::string PlanErrorMessage(const PlanError& error) {
    if (error.place.line <= 0) return error.place.file + ": " + error.message;
    return PlaceText(error.place) + ": " + error.message;
}

namespace {

namespace fs = std::filesystem;

// 24 h in milliseconds (86,400,000), the upper bound for every duration the plan gives.
constexpr long long kMaxDurationMs = 24LL * 60 * 60 * 1000;
constexpr long kMaxPictureCount = 1000000;

const char* const kOperatorList =
    "==, !=, <, <=, >, >=, contains, not-contains, matches, not-matches, exists, not-exists";
const char* const kNumericOperatorList = "==, !=, <, <=, >, >=";

// Only space and tab separate tokens; CR is handled separately by Trim.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// CR is stripped along with the blanks, so a file with CR LF line ends reads the same as one with
// LF alone.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Variable and assignment names start with a letter or _, then may also hold digits, '.' and '-'.
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

bool IsDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool HasVariable(std::string_view text) { return text.find("{{") != std::string_view::npos; }

// A whole number from 0 to limit; nothing when the text is something else.
std::optional<long> ParseCount(std::string_view text, long limit) {
    // Nine digits at most keeps the accumulation below 10^9, so it cannot overflow a long before
    // the limit check: "0042" gives 42, "1234567890" is refused by length.
    if (!IsDigits(text) || text.size() > 9) return std::nullopt;
    long value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    if (value > limit) return std::nullopt;
    return value;
}

// "12", "-3", "1.5", "+2": what the judge can compare as a number.
bool IsNumber(std::string_view text) {
    // One sign is allowed; the rest needs digits on at least one side of a single dot: "1." and
    // ".5" pass, while "." and a lone "-" fail because IsDigits refuses empty text.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) return IsDigits(text);
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = text.substr(dot + 1);
    return (whole.empty() || IsDigits(whole)) && (fraction.empty() || IsDigits(fraction)) &&
           !(whole.empty() && fraction.empty());
}

// Checks the text byte by byte: a lead byte gives 1 to 3 continuation bytes and its payload bits,
// and each continuation must be 10xxxxxx.
bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        unsigned long point = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            point = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            point = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            point = c & 0x07;
        } else {
            return false;
        }
        // i + extra must still be inside the text, or the sequence is cut short at the end of the
        // line.
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
        static const unsigned long kLeast[] = {0, 0x80, 0x800, 0x10000};
        // kLeast is the smallest point each length may encode: "\xC0\x80" decodes to 0, which is
        // below 0x80, so it is refused.
        if (point < kLeast[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Why text's {{variables}} cannot be expanded whatever their values; nothing when they can.
std::optional<std::string> VariableSyntaxProblem(std::string_view text) {
    // Every "{{" needs a later "}}"; the name between them is trimmed, so "{{ host }}" is accepted
    // while "{{1a}}" and "{{a b}}" are refused.
    std::size_t at = 0;
    while ((at = text.find("{{", at)) != std::string_view::npos) {
        const std::size_t close = text.find("}}", at + 2);
        if (close == std::string_view::npos) return "'{{' without a closing '}}'";
        const std::string_view name = Trim(text.substr(at + 2, close - at - 2));
        bool good = !name.empty() && IsNameStart(name.front());
        for (char c : name) good = good && IsNameChar(c);
        if (!good)
            return "'" + std::string(text.substr(at, close + 2 - at)) +
                   "' does not name a variable (a letter or _, then letters, digits, _ . -)";
        // The search continues after the closing braces, so each placeholder in the text is
        // checked in turn.
        at = close + 2;
    }
    return std::nullopt;
}

// Why PCRE2 refuses the pattern; nothing when it compiles.
std::optional<std::string> RegexProblem(const std::string& pattern) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    // Compiled with PCRE2_UTF only to learn whether it compiles; the code is freed at once and
    // nothing is kept.
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()),
                                         pattern.size(), PCRE2_UTF, &code, &offset, nullptr);
    if (compiled != nullptr) {
        pcre2_code_free(compiled);
        return std::nullopt;
    }
    PCRE2_UCHAR words[256];
    // A negative return means PCRE2 could not describe the code, so a fixed message takes its
    // place in the buffer.
    if (pcre2_get_error_message(code, words, sizeof words) < 0)
        std::strcpy(reinterpret_cast<char*>(words), "not a regular expression");
    return "bad regular expression '" + pattern + "' at offset " + std::to_string(offset) + ": " +
           reinterpret_cast<const char*>(words);
}

// Why pugixml refuses the XPath expression; nothing when it compiles.
std::optional<std::string> XPathProblem(const std::string& expression) {
    // pugixml reports a bad query either through the query's own result or by throwing, depending
    // on its build; both paths give the same message.
    try {
        const pugi::xpath_query query(expression.c_str());
        if (query) return std::nullopt;
        return "bad XPath '" + expression + "': " + query.result().description();
    } catch (const pugi::xpath_exception& e) {
        return "bad XPath '" + expression + "': " + e.result().description();
    } catch (const std::bad_alloc&) {
        return "XPath '" + expression + "' is too large";
    }
}

const std::map<std::string_view, Compare>& Operators() {
    // The keys view string literals, so they stay valid for the life of the static map.
    static const std::map<std::string_view, Compare> operators = {
        {"==", Compare::Equal},
        {"!=", Compare::NotEqual},
        {"<", Compare::Less},
        {"<=", Compare::LessEqual},
        {">", Compare::Greater},
        {">=", Compare::GreaterEqual},
        {"contains", Compare::Contains},
        {"not-contains", Compare::NotContains},
        {"matches", Compare::Matches},
        {"not-matches", Compare::NotMatches},
        {"exists", Compare::Exists},
        {"not-exists", Compare::NotExists},
    };
    return operators;
}

// The six comparisons that make sense on numbers; == and != also appear here, so IsNumeric alone
// does not mean the operand must be a number.
bool IsNumeric(Compare compare) {
    return compare == Compare::Equal || compare == Compare::NotEqual || compare == Compare::Less ||
           compare == Compare::LessEqual || compare == Compare::Greater ||
           compare == Compare::GreaterEqual;
}
bool IsOrdering(Compare compare) {
    return compare == Compare::Less || compare == Compare::LessEqual ||
           compare == Compare::Greater || compare == Compare::GreaterEqual;
}
bool IsExistence(Compare compare) {
    return compare == Compare::Exists || compare == Compare::NotExists;
}
bool IsRegex(Compare compare) {
    return compare == Compare::Matches || compare == Compare::NotMatches;
}

// quoted records that the token came from "...", so a quoted "within" or "path" is never taken as
// a keyword.
struct Token {
    std::string text;
    bool quoted = false;
};

// One line's tokens, read as the parser asks for them: the rest of a line can be an operand
// that is not split (and may hold an unbalanced quote of its own).
class CLineCursor {
public:
    // The cursor only views the text; the line it reads must outlive it.
    explicit CLineCursor(std::string_view text) : m_text(text) {}

    // The next token; nothing at the end of the line; error when a quote is not closed.
    Result<std::optional<Token>, std::string> Next() {
        // Leading blanks are skipped, so an empty or all-blank rest yields an empty optional
        // rather than an error.
        SkipBlanks();
        if (m_pos >= m_text.size()) return std::optional<Token>{};
        Token token;
        if (m_text[m_pos] != '"') {
            const std::size_t start = m_pos;
            while (m_pos < m_text.size() && !IsBlank(m_text[m_pos])) ++m_pos;
            token.text = std::string(m_text.substr(start, m_pos - start));
            return std::optional<Token>(std::move(token));
        }
        token.quoted = true;
        for (++m_pos; m_pos < m_text.size(); ++m_pos) {
            const char c = m_text[m_pos];
            if (c == '"') {
                ++m_pos;
                // A closing quote must be followed by a blank or the line's end: "ab"cd is refused
                // instead of being split in two.
                if (m_pos < m_text.size() && !IsBlank(m_text[m_pos]))
                    return Fail(std::string("expected a blank after the closing quote"));
                return std::optional<Token>(std::move(token));
            }
            if (c == '\\' && m_pos + 1 < m_text.size() &&
                (m_text[m_pos + 1] == '"' || m_text[m_pos + 1] == '\\'))
                ++m_pos;
            token.text += m_text[m_pos];
        }
        return Fail(std::string("a quote '\"' is not closed"));
    }

    // Rest skips blanks but does not move past the text it returns, so a later Next still reads
    // from the same spot.
    std::string_view Rest() {
        SkipBlanks();
        return m_text.substr(m_pos);
    }
    bool AtEnd() { return Rest().empty(); }

private:
    void SkipBlanks() {
        while (m_pos < m_text.size() && IsBlank(m_text[m_pos])) ++m_pos;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

// One plan file in the include chain: path names it in messages, canonical detects cycles, and dir
// is the base for its relative includes.
struct ReadFile {
    std::string path;       // as written in messages
    std::string canonical;  // for cycles
    std::string dir;        // includes are relative to it
};

// Maps each failing status of the bounded read to a message; a file that grew while being read is
// reported like one that was too large.
std::string ReadProblem(const platform::BoundedRead& read, const std::string& path) {
    using Status = platform::BoundedRead::Status;
    switch (read.status) {
    case Status::Read: break;
    case Status::OpenFailed:
    case Status::StatFailed:
        return "cannot open plan '" + path + "': " + std::generic_category().message(read.error);
    case Status::Vetoed:
    case Status::NotRegular: return "plan '" + path + "' is not a regular file";
    case Status::TooLarge:
    case Status::Grew:
        return "plan '" + path + "' is larger than " +
               std::to_string(kMaxPlanFileBytes / (std::uint64_t{1024} * 1024)) + " MiB";
    case Status::ReadFailed:
        return "cannot read plan '" + path + "': " + std::generic_category().message(read.error);
    }
    // Reached only for Status::Read, which callers never pass here.
    return {};
}

std::string CanonicalOf(const std::string& path) {
    std::error_code ec;
    // weakly_canonical resolves the part of the path that exists; when it fails, lexical
    // normalisation still gives a key for the cycle check.
    const fs::path canonical = fs::weakly_canonical(fs::path(path), ec);
    if (ec) return fs::path(path).lexically_normal().string();
    return canonical.string();
}

// Reads one plan and, through ReadInclude, each file it includes, into a single Plan; the first
// failure stores its PlanError and every caller returns false from then on.
class CPlanReader {
public:
    // The file's lines into into; false with error() set. chain: the files including this one.
    bool ReadText(const std::string& text, const ReadFile& file, Plan& into) {
        // The file stays on the chain while its lines are read, so an include of it from any
        // nested file is seen as a cycle; it is popped on every return.
        m_chain.push_back(file.canonical);
        const bool read = ReadLines(text, file, into);
        m_chain.pop_back();
        return read;
    }

    const PlanError& error() const { return m_error; }

private:
    // A line number paired with its trimmed text.
    struct Line {
        int number = 0;
        std::string_view text;  // trimmed
    };

    bool Fail(const std::string& file, int line, std::string message) {
        m_error = {{file, line}, std::move(message)};
        return false;
    }
    bool Fail(const SourcePlace& place, std::string message) {
        m_error = {place, std::move(message)};
        return false;
    }

    bool ReadLines(const std::string& rawText, const ReadFile& file, Plan& into);
    bool ReadInclude(const std::string& target, const ReadFile& from, int lineNumber,
                     Plan& included);
    bool ReadAssignment(CLineCursor& cursor, const std::string& keyword,
                        std::pair<std::string, std::string>& out, const SourcePlace& place);
    bool ReadStepLine(const std::string& keyword, CLineCursor& cursor, const SourcePlace& place,
                      const std::string& lineText, const std::vector<std::string_view>& lines,
                      std::size_t& index, Step& step);
    bool ReadExpect(CLineCursor& cursor, const SourcePlace& place, const std::string& lineText,
                    Step& step);
    bool ReadPushed(CLineCursor& cursor, const SourcePlace& place, const std::string& lineText,
                    bool none, Step& step);
    bool ReadCapture(CLineCursor& cursor, const SourcePlace& place, const std::string& lineText,
                     Step& step);
    bool FinishStep(Step& step);

    // A token that must be there; error naming what was expected.
    bool Need(CLineCursor& cursor, const SourcePlace& place, const std::string& what,
              Token& token) {
        // Next fails for an unclosed quote and returns an empty optional at the line's end; both
        // become errors here, with the second naming what was wanted.
        auto next = cursor.Next();
        if (!next) return Fail(place, next.error());
        if (!next.value()) return Fail(place, "expected " + what);
        token = std::move(*next.value());
        return true;
    }
    // Used after the last expected token so that trailing words are reported instead of ignored.
    bool NeedEnd(CLineCursor& cursor, const SourcePlace& place, const std::string& after) {
        if (cursor.AtEnd()) return true;
        return Fail(place, "unexpected '" + std::string(cursor.Rest()) + "' after '" + after + "'");
    }
    // The operand that ends a line: the rest of it, trimmed, or one quoted token.
    bool Operand(CLineCursor& cursor, const SourcePlace& place, const std::string& after,
                 const std::string& what, std::string& out) {
        // An unquoted operand is the whole trimmed rest, so blanks and quotes inside it are kept:
        // "expect body contains a "b" c" compares with the text a "b" c.
        const std::string_view rest = cursor.Rest();
        if (rest.empty()) return Fail(place, "expected " + what + " after '" + after + "'");
        if (rest.front() != '"') {
            out = std::string(rest);
        } else {
            // A quoted operand must be the only token left; text after the closing quote is
            // refused so a partly quoted value cannot be misread.
            auto token = cursor.Next();
            if (!token) return Fail(place, token.error());
            out = token.value()->text;
            if (!cursor.AtEnd())
                return Fail(place, "unexpected '" + std::string(cursor.Rest()) +
                                       "' after the quoted value (quote the whole value)");
        }
        // Every operand has its {{variable}} syntax checked, whatever its role.
        return CheckVariables(out, place);
    }
    bool CheckVariables(std::string_view text, const SourcePlace& place) {
        if (auto problem = VariableSyntaxProblem(text)) return Fail(place, *problem);
        return true;
    }
    bool CheckXPath(const std::string& expression, const SourcePlace& place) {
        // The variable syntax is checked first; an expression holding a variable can only be
        // compiled once the run expands it.
        if (!CheckVariables(expression, place)) return false;
        if (HasVariable(expression)) return true;  // judged once expanded
        if (auto problem = XPathProblem(expression)) return Fail(place, *problem);
        return true;
    }
    bool CheckRegex(const std::string& pattern, const SourcePlace& place) {
        // A pattern holding a variable is compiled only after expansion, so only its fixed form is
        // checked here.
        if (HasVariable(pattern)) return true;
        if (auto problem = RegexProblem(pattern)) return Fail(place, *problem);
        return true;
    }
    bool Duration(std::string_view text, const SourcePlace& place, const std::string& after,
                  bool zeroAllowed, std::chrono::milliseconds& out);
    bool Interface(CLineCursor& cursor, const SourcePlace& place, const std::string& keyword,
                   Step& step);
    bool Heredoc(const Token& marker, CLineCursor& cursor, const SourcePlace& place,
                 const std::string& keyword, const std::vector<std::string_view>& lines,
                 std::size_t& index, std::string& out);

    // m_steps counts steps across the whole plan and its includes, so kMaxPlanSteps bounds them
    // all; m_retrySeen covers the step being read and is cleared by FinishStep.
    PlanError m_error;
    std::vector<std::string> m_chain;
    std::size_t m_steps = 0;
    bool m_retrySeen = false;
};

bool CPlanReader::Duration(std::string_view text, const SourcePlace& place,
                           const std::string& after, bool zeroAllowed,
                           std::chrono::milliseconds& out) {
    const std::string expected =
        "expected a duration such as 500 ms, 5 s or 1.5 min after '" + after + "'";
    // The number is the leading run of digits and dots; the trimmed rest must be exactly ms, s or
    // min.
    text = Trim(text);
    std::size_t end = 0;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
    const std::string_view number = text.substr(0, end);
    const std::string_view unit = Trim(text.substr(end));
    // Fifteen characters at most keeps the number within what long double adds up exactly enough,
    // and a leading dot is refused here though IsNumber would take it.
    if (number.empty() || number.size() > 15 || !IsNumber(number) || number.front() == '.')
        return Fail(place, expected + (text.empty() ? "" : ", not '" + std::string(text) + "'"));
    long double factor = 0;
    if (unit == "ms")
        factor = 1;
    else if (unit == "s")
        factor = 1000;
    else if (unit == "min")
        factor = 60000;
    else
        return Fail(place, "expected a unit ms, s or min after '" + std::string(number) + "' in '" +
                               after + " " + std::string(text) + "'");
    long double value = 0;
    long double scale = 1;
    bool fraction = false;
    // The digits are summed by hand: "1.5" gives 1 + 5/10 = 1.5, and with "min" 1.5 × 60000 =
    // 90000 ms.
    for (char c : number) {
        if (c == '.') {
            fraction = true;
            continue;
        }
        if (fraction) {
            scale /= 10;
            value += (c - '0') * scale;
        } else {
            value = value * 10 + (c - '0');
        }
    }
    // Rounding to whole milliseconds: "0.4 ms" becomes 0, which only callers passing zeroAllowed
    // accept, and "0.6 ms" becomes 1.
    const long double ms = std::round(value * factor);
    if (ms > static_cast<long double>(kMaxDurationMs))
        return Fail(place, "duration '" + std::string(text) + "' is longer than 24 h");
    if (ms < 1 && !zeroAllowed)
        return Fail(place, "duration '" + std::string(text) + "' is shorter than 1 ms");
    out = std::chrono::milliseconds(static_cast<long long>(ms));
    return true;
}

bool CPlanReader::Interface(CLineCursor& cursor, const SourcePlace& place,
                            const std::string& keyword, Step& step) {
    Token name;
    // The message lists what the keyword accepts; only short and long take "request <<WORD", and
    // ReadStepLine has already consumed that case before this runs.
    const std::string what =
        keyword == "long" ? "a subscription (SUBSCRIPTION or MODULE/"
                            "SUBSCRIPTION) or 'request <<WORD'"
                          : "an interface (INTERFACE or MODULE/INTERFACE)" +
                                std::string(keyword == "short" ? " or 'request <<WORD'" : "");
    if (!Need(cursor, place, what + " after '" + keyword + "'", name)) return false;
    if (!NeedEnd(cursor, place, keyword + " " + name.text)) return false;
    // "System/Reboot" splits at the first slash into module System and interface Reboot; a name
    // without a slash leaves module empty.
    const std::size_t slash = name.text.find('/');
    if (slash != std::string::npos) {
        step.module = name.text.substr(0, slash);
        step.interface = name.text.substr(slash + 1);
        // A slash at either end, as in "System/" or "/Reboot", is refused rather than read as an
        // empty module or name.
        if (step.module.empty() || step.interface.empty())
            return Fail(place, "expected MODULE/" +
                                   std::string(keyword == "long" ? "SUBSCRIPTION" : "INTERFACE") +
                                   ", not '" + name.text + "'");
    } else {
        step.interface = name.text;
    }
    // The variable check runs on the whole name as written, after it has been split.
    return CheckVariables(name.text, place);
}

bool CPlanReader::Heredoc(const Token& marker, CLineCursor& cursor, const SourcePlace& place,
                          const std::string& keyword, const std::vector<std::string_view>& lines,
                          std::size_t& index, std::string& out) {
    const std::string expected = "expected '<<WORD' after '" + keyword + " request'";
    std::string word;
    // The marker must be unquoted and begin with "<<"; "<<EOF" carries its word, while a bare "<<"
    // takes the word from the next token.
    if (marker.quoted || marker.text.rfind("<<", 0) != 0) return Fail(place, expected);
    word = marker.text.substr(2);
    if (word.empty()) {
        Token next;
        if (!Need(cursor, place, "a closing word after '<<'", next)) return false;
        word = next.text;
    }
    bool good = !word.empty() && IsNameStart(word.front());
    // The closing word allows letters, digits and _ only, unlike variable names, which also allow
    // '.' and '-'.
    for (char c : word) good = good && (IsNameStart(c) || (c >= '0' && c <= '9'));
    if (!good)
        return Fail(place,
                    "expected a word of letters, digits and _ after '<<', not '" + word + "'");
    if (!NeedEnd(cursor, place, "<<" + word)) return false;

    std::vector<std::string_view> body;
    // The body lines follow the marker line and are kept untrimmed; only a trailing CR is removed,
    // so the indentation of the request survives.
    for (std::size_t k = index + 1; k < lines.size(); ++k) {
        // The closing line is compared after trimming, so an indented "EOF" still ends the
        // request.
        if (Trim(lines[k]) == word) {
            if (body.empty()) return Fail(place, "the inline request is empty");
            for (std::size_t b = 0; b < body.size(); ++b) {
                // Lines are joined with CR LF, the line end an HTTP request needs, whatever line
                // ends the plan file uses.
                if (b > 0) out += "\r\n";
                out += body[b];
            }
            for (std::size_t b = 0; b < body.size(); ++b)
                if (!CheckVariables(body[b], {place.file, place.line + 1 + static_cast<int>(b)}))
                    return false;
            // index moves to the closing line, so the caller's loop resumes after the request
            // instead of reading its lines as keywords.
            index = k;
            return true;
        }
        std::string_view raw = lines[k];
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        body.push_back(raw);
    }
    return Fail(place, "no line '" + word + "' ends the inline request begun here");
}

bool CPlanReader::ReadAssignment(CLineCursor& cursor, const std::string& keyword,
                                 std::pair<std::string, std::string>& out,
                                 const SourcePlace& place) {
    const std::string_view rest = cursor.Rest();
    const std::string what = keyword == "namespace" ? "PREFIX = URI" : "NAME = VALUE";
    // Only the first '=' splits name from value, so a value may hold '=' of its own: "default q =
    // a=b" gives q the value a=b.
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos)
        return Fail(place, "expected '" + keyword + " " + what + "'");
    const std::string name(Trim(rest.substr(0, equals)));
    bool good = !name.empty() && IsNameStart(name.front());
    for (char c : name) good = good && IsNameChar(c);
    if (!good)
        return Fail(place, "expected a name before '=' in '" + keyword + " " + what + "', not '" +
                               name + "' (a letter or _, then letters, digits, _ . -)");
    // The value gets a cursor of its own, so Operand takes it whole or as one quoted token, just
    // like a line's trailing operand.
    CLineCursor value(Trim(rest.substr(equals + 1)));
    out.first = name;
    return Operand(value, place, keyword + " " + name + " =",
                   keyword == "namespace" ? "a URI" : "a value", out.second);
}

bool CPlanReader::ReadCapture(CLineCursor& cursor, const SourcePlace& place,
                              const std::string& lineText, Step& step) {
    std::pair<std::string, std::string> assignment;
    if (!ReadAssignment(cursor, "capture", assignment, place)) return false;
    Capture capture;
    capture.place = place;
    capture.text = lineText;
    capture.variable = assignment.first;
    // Names the run sets itself cannot be capture targets, since a capture would hide the run's
    // value from later steps.
    static const char* const kBuiltins[] = {builtin::kAddress,       builtin::kShortPort,
                                            builtin::kLongPort,      builtin::kUser,
                                            builtin::kServerAddress, builtin::kAuthorization};
    for (const char* name : kBuiltins)
        if (capture.variable == name)
            return Fail(place, "'" + capture.variable +
                                   "' is a built-in variable the run sets; capture into "
                                   "another name");
    if (capture.variable == "password") return Fail(place, "the password is never a variable");

    const std::string what = "expected what to capture after 'capture " + capture.variable +
                             " =': status, header NAME, body REGEX or xpath EXPR";
    // The assignment's value is tokenized again to find its kind; a value quoted as a whole has
    // already lost its quotes at this point.
    CLineCursor source(assignment.second);
    auto first = source.Next();
    // A quoting error in the value is reported with the general list of kinds, not the cursor's
    // own message.
    if (!first || !first.value()) return Fail(place, what);
    const std::string kind = first.value()->text;
    const std::string after = "capture " + capture.variable + " = " + kind;
    // Status takes nothing more; header takes one token; body and xpath take the rest of the value
    // as one operand.
    if (kind == "status") {
        capture.subject = Subject::Status;
        if (!NeedEnd(source, place, after)) return false;
    } else if (kind == "header") {
        capture.subject = Subject::Header;
        Token name;
        if (!Need(source, place, "a header name after '" + after + "'", name)) return false;
        if (!NeedEnd(source, place, after + " " + name.text)) return false;
        if (!CheckVariables(name.text, place)) return false;
        capture.argument = name.text;
    } else if (kind == "body") {
        capture.subject = Subject::Body;
        if (!Operand(source, place, after, "a regular expression", capture.argument)) return false;
        // Body captures are regular expressions and xpath captures are XPath; each is compiled now
        // unless it holds a variable.
        if (!CheckRegex(capture.argument, place)) return false;
    } else if (kind == "xpath") {
        capture.subject = Subject::XPath;
        if (!Operand(source, place, after, "an XPath expression", capture.argument)) return false;
        if (!CheckXPath(capture.argument, place)) return false;
    } else {
        return Fail(place, what + ", not '" + kind + "'");
    }
    step.captures.push_back(std::move(capture));
    return true;
}

bool CPlanReader::ReadPushed(CLineCursor& cursor, const SourcePlace& place,
                             const std::string& lineText, bool none, Step& step) {
    PushedExpectation expectation;
    expectation.place = place;
    expectation.text = lineText;
    expectation.none = none;
    const std::string head = none ? "expect no pushed" : "expect pushed";
    // The first-token count is left out for "expect no pushed", since a count means nothing when
    // no message may arrive.
    const std::string options = std::string(none ? "" : "a count, ") +
                                "path PATH, kind pushed|smart-event, xpath EXPR or within DURATION";
    bool first = true;
    bool haveKind = false;
    // Options come in any order until 'within', which must come last: its rest is read as the
    // duration and closes the expectation, as in "expect pushed 2 path /x kind smart-event within
    // 5 s".
    for (;;) {
        auto next = cursor.Next();
        if (!next) return Fail(place, next.error());
        // A line ending without 'within' is refused, so every pushed expectation has a time bound.
        if (!next.value())
            return Fail(place, "expected 'within DURATION' at the end of '" + head + "'");
        const Token token = *next.value();
        const bool wasFirst = first;
        first = false;
        if (!token.quoted && token.text == "within") {
            const std::string_view rest = cursor.Rest();
            // A zero duration is refused here, so the wait is at least 1 ms.
            if (!Duration(rest, place, head + " ... within", false, expectation.within))
                return false;
            step.pushed.push_back(std::move(expectation));
            return true;
        }
        // A count is read only as the first token; a number later in the line falls through to the
        // "unexpected" message.
        if (!token.quoted && wasFirst && !none && IsDigits(token.text)) {
            const auto count = ParseCount(token.text, kMaxPushedCount);
            // ParseCount refuses more than kMaxPushedCount, and the explicit check refuses 0.
            if (!count || *count < 1)
                return Fail(place, "expected a count from 1 to " + std::to_string(kMaxPushedCount) +
                                       " after '" + head + "', not '" + token.text + "'");
            expectation.count = *count;
            continue;
        }
        Token value;
        if (!token.quoted && token.text == "path") {
            // Each of path, kind and xpath may appear once; haveKind is needed because kind's
            // default (Any) cannot tell whether it was given.
            if (expectation.path) return Fail(place, "'path' is given twice in '" + head + "'");
            if (!Need(cursor, place, "a path after 'path'", value)) return false;
            // A quoted path keeps its blanks; only its variable syntax is checked.
            if (!CheckVariables(value.text, place)) return false;
            expectation.path = value.text;
        } else if (!token.quoted && token.text == "kind") {
            if (haveKind) return Fail(place, "'kind' is given twice in '" + head + "'");
            if (!Need(cursor, place, "pushed or smart-event after 'kind'", value)) return false;
            if (value.text == "pushed")
                expectation.kind = PushedKind::Pushed;
            else if (value.text == "smart-event")
                expectation.kind = PushedKind::SmartEvent;
            else
                return Fail(
                    place, "expected pushed or smart-event after 'kind', not '" + value.text + "'");
            haveKind = true;
        } else if (!token.quoted && token.text == "xpath") {
            if (expectation.xpath) return Fail(place, "'xpath' is given twice in '" + head + "'");
            if (!Need(cursor, place,
                      "an XPath expression after 'xpath' (quote it when it holds "
                      "blanks)",
                      value))
                return false;
            if (!CheckXPath(value.text, place)) return false;
            expectation.xpath = value.text;
        } else {
            std::string message = "unexpected '";
            message.append(token.text).append("' in '").append(head);
            message.append("' (expected ").append(options).append(")");
            return Fail(place, message);
        }
    }
}

bool CPlanReader::ReadExpect(CLineCursor& cursor, const SourcePlace& place,
                             const std::string& lineText, Step& step) {
    // This list feeds error messages only; the branches below decide which subjects exist.
    const std::string subjects =
        "status, header, body, xml, xpath, count, time, pushed, no pushed or pictures";
    Token subjectToken;
    if (!Need(cursor, place, "what to expect after 'expect' (" + subjects + ")", subjectToken))
        return false;
    const std::string subject = subjectToken.text;
    if (subject == "pushed") return ReadPushed(cursor, place, lineText, false, step);
    if (subject == "no") {
        Token pushed;
        if (!Need(cursor, place, "'pushed' after 'expect no'", pushed)) return false;
        if (pushed.text != "pushed")
            return Fail(place, "expected 'pushed' after 'expect no', not '" + pushed.text + "'");
        return ReadPushed(cursor, place, lineText, true, step);
    }
    if (subject == "pictures") {
        PictureExpectation pictures;
        pictures.place = place;
        pictures.text = lineText;
        Token op;
        if (!Need(cursor, place,
                  "an operator or 'complete' after 'expect pictures' (" +
                      std::string(kNumericOperatorList) + ", complete)",
                  op))
            return false;
        // Either "complete" alone, or a numeric operator and a count such as "expect pictures >=
        // 2".
        if (op.text == "complete") {
            if (!NeedEnd(cursor, place, "expect pictures complete")) return false;
            pictures.complete = true;
        } else {
            const auto found = Operators().find(op.text);
            // Contains, matches and the existence operators are refused, since pictures are only
            // compared by count.
            if (found == Operators().end() || !IsNumeric(found->second))
                return Fail(place, "expected an operator or 'complete' after 'expect pictures' (" +
                                       std::string(kNumericOperatorList) + ", complete), not '" +
                                       op.text + "'");
            pictures.compare = found->second;
            Token number;
            const std::string after = "expect pictures " + op.text;
            if (!Need(cursor, place, "a number of pictures after '" + after + "'", number))
                return false;
            // The count may be 0 up to kMaxPictureCount, so "expect pictures == 0" is accepted.
            const auto count = ParseCount(number.text, kMaxPictureCount);
            if (!count)
                return Fail(place, "expected a number of pictures after '" + after + "', not '" +
                                       number.text + "'");
            if (!NeedEnd(cursor, place, after + " " + number.text)) return false;
            pictures.count = *count;
        }
        step.pictures.push_back(std::move(pictures));
        return true;
    }

    Assertion assertion;
    assertion.place = place;
    assertion.text = lineText;
    std::string head = "expect " + subject;
    // existenceAllowed is set only for header and xpath, which can be absent; numericOnly is set
    // for count and time, whose values are always numbers.
    bool existenceAllowed = false;
    bool numericOnly = false;
    if (subject == "status") {
        assertion.subject = Subject::Status;
    } else if (subject == "header") {
        assertion.subject = Subject::Header;
        Token name;
        if (!Need(cursor, place, "a header name after 'expect header'", name)) return false;
        if (!CheckVariables(name.text, place)) return false;
        assertion.argument = name.text;
        head += " " + name.text;
        existenceAllowed = true;
    } else if (subject == "body") {
        assertion.subject = Subject::Body;
    } else if (subject == "xml") {
        // "expect xml" takes no operator: it always asserts Exists, meaning the body is
        // well-formed XML.
        assertion.subject = Subject::Xml;
        assertion.compare = Compare::Exists;
        if (!NeedEnd(cursor, place, "expect xml")) return false;
        step.assertions.push_back(std::move(assertion));
        return true;
    } else if (subject == "xpath" || subject == "count") {
        assertion.subject = subject == "xpath" ? Subject::XPath : Subject::Count;
        Token expression;
        if (!Need(cursor, place,
                  "an XPath expression after '" + head + "' (quote it when it holds blanks)",
                  expression))
            return false;
        if (!CheckXPath(expression.text, place)) return false;
        assertion.argument = expression.text;
        // The expression is shown quoted again in later messages when it was quoted in the plan,
        // so the message matches what was written.
        head += " " + (expression.quoted ? "\"" + expression.text + "\"" : expression.text);
        existenceAllowed = subject == "xpath";
        numericOnly = subject == "count";
    } else if (subject == "time") {
        assertion.subject = Subject::Time;
        numericOnly = true;
    } else {
        return Fail(place, "unknown assertion '" + lineText + "' (expected " + subjects +
                               " after 'expect')");
    }

    const std::string operators = numericOnly ? kNumericOperatorList
                                  : existenceAllowed
                                      ? kOperatorList
                                      : "==, !=, <, <=, >, >=, contains, not-contains, matches, "
                                        "not-matches";
    auto opToken = cursor.Next();
    if (!opToken) return Fail(place, opToken.error());
    if (!opToken.value())
        return Fail(place, "expected an operator after '" + head + "' (" + operators + ")");
    const std::string op = opToken.value()->text;
    const auto found = Operators().find(op);
    // A quoted operator is refused, so an operand can never be read as one.
    if (opToken.value()->quoted || found == Operators().end() ||
        (numericOnly && !IsNumeric(found->second)) ||
        (!existenceAllowed && IsExistence(found->second)))
        return Fail(place, "expected an operator after '" + head + "' (" + operators + "), not '" +
                               op + "'");
    assertion.compare = found->second;
    head += " " + op;
    // exists and not-exists take no operand, so the line must end here.
    if (IsExistence(assertion.compare)) {
        if (!NeedEnd(cursor, place, head)) return false;
        step.assertions.push_back(std::move(assertion));
        return true;
    }

    // A time limit is written as a duration but stored in expected as whole milliseconds: "expect
    // time < 1.5 s" keeps "1500"; zero is allowed here.
    if (assertion.subject == Subject::Time) {
        std::chrono::milliseconds limit{0};
        if (!Duration(cursor.Rest(), place, head, true, limit)) return false;
        assertion.expected = std::to_string(limit.count());
        step.assertions.push_back(std::move(assertion));
        return true;
    }
    if (!Operand(cursor, place, head, numericOnly ? "a number" : "a value", assertion.expected))
        return false;
    // Ordering operators need a number for every subject; status needs one for == and != as well,
    // while header and body compare == and != as text.
    const bool wantsNumber = numericOnly || IsOrdering(assertion.compare) ||
                             (assertion.subject == Subject::Status && IsNumeric(assertion.compare));
    // Operands holding a variable are checked when the run expands them; a count must be a whole
    // number from 0 to 10^9, other subjects take signed or decimal numbers.
    if (wantsNumber && !HasVariable(assertion.expected) &&
        !(assertion.subject == Subject::Count
              ? ParseCount(assertion.expected, 1000000000L).has_value()
              : IsNumber(assertion.expected)))
        return Fail(place,
                    "expected a number after '" + head + "', not '" + assertion.expected + "'");
    // A matches or not-matches operand is compiled now unless it holds a variable.
    if (IsRegex(assertion.compare) && !CheckRegex(assertion.expected, place)) return false;
    step.assertions.push_back(std::move(assertion));
    return true;
}

bool CPlanReader::ReadStepLine(const std::string& keyword, CLineCursor& cursor,
                               const SourcePlace& place, const std::string& lineText,
                               const std::vector<std::string_view>& lines, std::size_t& index,
                               Step& step) {
    // A step does exactly one action; the check sees an action already set by an earlier line of
    // the same step.
    const bool isAction = keyword == "short" || keyword == "pair" || keyword == "long" ||
                          keyword == "connect" || keyword == "disconnect" || keyword == "wait";
    if (isAction && step.action != StepAction::None)
        return Fail(place, "step '" + step.name +
                               "' already has an action (a step does one "
                               "thing; start another step with 'step NAME')");
    if (keyword == "short" || keyword == "long") {
        // The copy peeks at the next token so that "short Device/Info" still has its name for
        // Interface; the real cursor advances only when the token is "request".
        CLineCursor peek = cursor;
        auto first = peek.Next();
        if (first && first.value() && !first.value()->quoted && first.value()->text == "request") {
            cursor = peek;
            Token marker;
            if (!Need(cursor, place, "'<<WORD' after '" + keyword + " request'", marker))
                return false;
            step.action = keyword == "short" ? StepAction::ShortInline : StepAction::LongInline;
            return Heredoc(marker, cursor, place, keyword, lines, index, step.inlineRequest);
        }
        // Without "request", short names a catalogue interface and long a subscription file.
        step.action = keyword == "short" ? StepAction::Short : StepAction::LongSubscribe;
        return Interface(cursor, place, keyword, step);
    }
    if (keyword == "pair") {
        step.action = StepAction::Pair;
        return Interface(cursor, place, keyword, step);
    }
    if (keyword == "connect" || keyword == "disconnect") {
        step.action = keyword == "connect" ? StepAction::LongConnect : StepAction::LongDisconnect;
        return NeedEnd(cursor, place, keyword);
    }
    if (keyword == "wait") {
        step.action = StepAction::Wait;
        // A wait must be at least 1 ms and at most 24 h.
        return Duration(cursor.Rest(), place, "wait", false, step.wait);
    }
    if (keyword == "timeout") {
        if (step.replyTimeout) return Fail(place, "step '" + step.name + "' has two timeouts");
        std::chrono::milliseconds timeout{0};
        if (!Duration(cursor.Rest(), place, "timeout", false, timeout)) return false;
        step.replyTimeout = timeout;
        return true;
    }
    if (keyword == "retry") {
        // The flag is needed because "retry 1" leaves attempts at 1, which the count alone cannot
        // tell apart from no retry line.
        if (step.retry.attempts != 1 || m_retrySeen)
            return Fail(place, "step '" + step.name + "' has two retry lines");
        m_retrySeen = true;
        Token count;
        const std::string range =
            "a number of attempts from 1 to " + std::to_string(kMaxRetryAttempts);
        if (!Need(cursor, place, range + " after 'retry'", count)) return false;
        const auto attempts = ParseCount(count.text, kMaxRetryAttempts);
        if (!attempts || *attempts < 1)
            return Fail(place, "expected " + range + " after 'retry', not '" + count.text + "'");
        step.retry.attempts = static_cast<int>(*attempts);
        // "every DURATION" is optional; without it the default interval from Retry is kept.
        if (cursor.AtEnd()) return true;
        Token every;
        if (!Need(cursor, place, "'every DURATION'", every)) return false;
        if (every.text != "every")
            return Fail(place, "expected 'every DURATION' after 'retry " + count.text + "', not '" +
                                   every.text + "'");
        return Duration(cursor.Rest(), place, "retry " + count.text + " every", false,
                        step.retry.every);
    }
    if (keyword == "expect") return ReadExpect(cursor, place, lineText, step);
    if (keyword == "capture") return ReadCapture(cursor, place, lineText, step);
    return Fail(place, "unknown keyword '" + keyword +
                           "' (expected plan, namespace, default, include, step, short, pair, "
                           "long, connect, disconnect, wait, timeout, retry, expect or capture)");
}

// The actions whose runs produce a reply to assert on or capture from.
bool HasReply(StepAction action) {
    return action == StepAction::Short || action == StepAction::Pair ||
           action == StepAction::ShortInline || action == StepAction::LongSubscribe ||
           action == StepAction::LongInline;
}

bool CPlanReader::FinishStep(Step& step) {
    // Cleared first, so the next step starts with no retry line seen even when this step fails.
    m_retrySeen = false;
    if (step.action == StepAction::None && step.assertions.empty() && step.captures.empty() &&
        step.pushed.empty() && step.pictures.empty())
        return Fail(step.place, "step '" + step.name +
                                    "' has nothing to do or check (give it short, pair, long, "
                                    "connect, disconnect or wait, or an expectation)");
    // Assertions and captures read a reply, so a step that sends nothing may hold only pushed,
    // picture or wait expectations; the first offending line is named.
    if (!HasReply(step.action)) {
        const std::string why =
            "' needs a reply, and step '" + step.name + "' sends no request (short, pair or long)";
        if (!step.assertions.empty())
            return Fail(step.assertions.front().place, "'" + step.assertions.front().text + why);
        if (!step.captures.empty())
            return Fail(step.captures.front().place, "'" + step.captures.front().text + why);
    }
    if (!step.pictures.empty()) {
        bool counted = false;
        // Pictures are counted over smart events that an 'expect pushed' matched; an 'expect no
        // pushed' matches nothing to count.
        for (const PushedExpectation& pushed : step.pushed) counted = counted || !pushed.none;
        if (!counted)
            return Fail(step.pictures.front().place,
                        "'" + step.pictures.front().text +
                            "' needs an 'expect pushed' in the same step to say which smart "
                            "events");
    }
    return true;
}

bool CPlanReader::ReadInclude(const std::string& target, const ReadFile& from, int lineNumber,
                              Plan& included) {
    const SourcePlace place{from.path, lineNumber};
    // The ".plan" ending is required, so "x.plan" passes while "x.txt" and the bare ".plan" do
    // not.
    if (target.size() < 5 || target.compare(target.size() - 5, 5, ".plan") != 0)
        return Fail(place, "an included file must end in .plan, not '" + target + "'");
    // m_chain holds every file being read, so its size is the current depth; the check runs before
    // anything is opened.
    if (static_cast<int>(m_chain.size()) > kMaxIncludeDepth)
        return Fail(place, "includes nest deeper than " + std::to_string(kMaxIncludeDepth) +
                               " levels at '" + target + "'");
    fs::path path(target);
    // A relative target is resolved against the including file's directory, not the process's
    // working directory.
    if (path.is_relative()) path = fs::path(from.dir) / path;
    ReadFile file;
    file.path = path.lexically_normal().string();
    file.canonical = CanonicalOf(file.path);
    file.dir = path.lexically_normal().parent_path().string();
    // An empty parent means the file lies in the current directory, so later relative includes
    // start from ".".
    if (file.dir.empty()) file.dir = ".";
    // A file already on the chain would include itself through this path; comparing canonical
    // paths catches "a/../x.plan" and "x.plan" as the same file.
    for (const std::string& open : m_chain)
        if (open == file.canonical)
            return Fail(place,
                        "including '" + target + "' makes a cycle: it is already being read");
    const platform::BoundedRead read = platform::ReadBoundedFile(file.path, kMaxPlanFileBytes);
    if (read.status != platform::BoundedRead::Status::Read)
        return Fail(place, ReadProblem(read, file.path));
    included.file = file.path;
    // The included file is read by the same reader, sharing its chain, step count and error.
    return ReadText(read.text, file, included);
}

bool CPlanReader::ReadLines(const std::string& rawText, const ReadFile& file, Plan& into) {
    std::string_view text = rawText;
    // A leading UTF-8 byte-order mark is dropped so it does not become part of the first keyword.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<std::string_view> lines;
    // Lines are split on LF only, and a final LF adds no empty line; a CR left at a line's end is
    // stripped by Trim.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            if (start < text.size()) lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }

    std::vector<std::pair<std::string, std::string>> includedNamespaces;
    std::vector<std::pair<std::string, std::string>> includedDefaults;
    std::map<std::string, int> defaultLines;
    std::map<std::string, int> namespaceLines;
    int planLine = 0;
    bool sawStep = false;
    std::optional<Step> step;
    // Closes the open step: FinishStep checks it, the shared count caps the plan's steps, and only
    // then is the step moved into the plan.
    auto finish = [&]() -> bool {
        if (!step) return true;
        if (!FinishStep(*step)) return false;
        if (m_steps >= kMaxPlanSteps)
            return Fail(step->place,
                        "the plan has more than " + std::to_string(kMaxPlanSteps) + " steps");
        ++m_steps;
        into.steps.push_back(std::move(*step));
        step.reset();
        return true;
    };

    // Every line is checked for NUL bytes and UTF-8 before any is parsed, so such a fault is
    // reported ahead of syntax errors on earlier lines.
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const SourcePlace place{file.path, static_cast<int>(index) + 1};
        if (lines[index].find('\0') != std::string_view::npos)
            return Fail(place, "the line holds a NUL byte (a plan is text)");
        if (!IsValidUtf8(lines[index])) return Fail(place, "the line is not UTF-8 text");
    }
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const int number = static_cast<int>(index) + 1;
        const SourcePlace place{file.path, number};
        const std::string_view trimmed = Trim(lines[index]);
        // Blank lines and lines starting with '#' are skipped; a '#' later in a line is part of
        // it.
        if (trimmed.empty() || trimmed.front() == '#') continue;
        const std::string lineText(trimmed);
        CLineCursor cursor(trimmed);
        auto first = cursor.Next();
        if (!first) return Fail(place, first.error());
        // The trimmed line is neither empty nor begins with a blank, so Next yields a token here
        // whenever it does not fail.
        const Token keyword = *first.value();
        if (keyword.quoted)
            return Fail(place, "expected a keyword at the start of the line, not a quoted text");

        if (keyword.text == "plan" || keyword.text == "namespace" || keyword.text == "default") {
            // Header lines belong before the first step; includes do not set sawStep, so they may
            // come between header lines.
            if (sawStep)
                return Fail(place, "'" + keyword.text + "' must come before the first step");
            if (keyword.text == "plan") {
                if (planLine != 0)
                    return Fail(place, "the plan is named twice (first on line " +
                                           std::to_string(planLine) + ")");
                std::string name;
                if (!Operand(cursor, place, "plan", "a name", name)) return false;
                planLine = number;
                into.name = name;
                continue;
            }
            std::pair<std::string, std::string> assignment;
            if (!ReadAssignment(cursor, keyword.text, assignment, place)) return false;
            auto& seen = keyword.text == "default" ? defaultLines : namespaceLines;
            // A name given twice in this file's own lines is refused; names from includes are
            // merged at the end instead.
            const auto [at, fresh] = seen.emplace(assignment.first, number);
            if (!fresh)
                return Fail(place, "'" + assignment.first + "' is given twice (first on line " +
                                       std::to_string(at->second) + ")");
            if (keyword.text == "default") {
                // The password is refused as a default so it never enters the plan's variables.
                if (assignment.first == "password")
                    return Fail(place,
                                "the password is never a plan variable (give it in "
                                "DIDUVOZ_PASSWORD or --password-file)");
                if (assignment.first == builtin::kServerAddress ||
                    assignment.first == builtin::kAuthorization)
                    return Fail(place,
                                "'" + assignment.first + "' is a built-in variable the run sets");
                into.defaults.push_back(std::move(assignment));
            } else {
                into.namespaces.push_back(std::move(assignment));
            }
            continue;
        }
        if (keyword.text == "include") {
            // An include closes the open step, so any step lines after it need a new 'step' line.
            if (!finish()) return false;
            std::string target;
            if (!Operand(cursor, place, "include", "a plan file", target)) return false;
            Plan included;
            if (!ReadInclude(target, file, number, included)) return false;
            // includedFrom is set only when empty, so a step from a nested include keeps the
            // innermost file it came from.
            for (Step& inner : included.steps) {
                if (inner.includedFrom.empty()) inner.includedFrom = included.file;
                into.steps.push_back(std::move(inner));
            }
            // Included namespaces and defaults are held apart and merged after this file's own
            // lines are known.
            for (auto& entry : included.namespaces) includedNamespaces.push_back(std::move(entry));
            for (auto& entry : included.defaults) includedDefaults.push_back(std::move(entry));
            continue;
        }
        if (keyword.text == "step") {
            if (!finish()) return false;
            sawStep = true;
            step.emplace();
            step->place = place;
            // The step name is the rest of the line, trimmed, or a single quoted token.
            if (!Operand(cursor, place, "step", "a step name", step->name)) return false;
            continue;
        }
        if (!step) {
            // Step keywords outside a step get a message telling the reader to open a step; the
            // note about includes appears once the plan already has steps.
            static const char* const kStepKeywords[] = {
                "short", "pair",    "long",  "connect", "disconnect",
                "wait",  "timeout", "retry", "expect",  "capture"};
            for (const char* stepKeyword : kStepKeywords)
                if (keyword.text == stepKeyword)
                    return Fail(place, "'" + keyword.text +
                                           "' belongs to a step: open one first with 'step NAME'" +
                                           (into.steps.empty() ? ""
                                                               : " (an include ends the "
                                                                 "step before it)"));
        }
        if (!step)
            return Fail(place, "unknown keyword '" + keyword.text +
                                   "' (expected plan, namespace, default, include or step)");
        // ReadStepLine may move index past an inline request's lines.
        if (!ReadStepLine(keyword.text, cursor, place, lineText, lines, index, *step)) return false;
    }
    // The last step is closed and checked at the end of the file.
    if (!finish()) return false;

    // The includer's own lines win over an include's; an earlier include over a later one.
    auto merge = [](std::vector<std::pair<std::string, std::string>>& own,
                    std::vector<std::pair<std::string, std::string>>& fromIncludes) {
        // An entry from an include is kept only if its name is new: own names win, and an earlier
        // include wins over a later one because its entries come first.
        std::set<std::string> known;
        for (const auto& mine : own) known.insert(mine.first);
        for (auto& entry : fromIncludes)
            if (known.insert(entry.first).second) own.push_back(std::move(entry));
    };
    merge(into.defaults, includedDefaults);
    merge(into.namespaces, includedNamespaces);
    return true;
}

}  // namespace

Result<Plan, PlanError> ParsePlanText(const std::string& text, const std::string& fileName,
                                      const std::string& baseDir) {
    try {
        const std::string dir = baseDir.empty() ? "." : baseDir;
        ReadFile file;
        file.path = fileName;
        file.dir = dir;
        // The canonical key joins baseDir with the file name's last part, so a fileName that
        // carries a directory is placed under baseDir by its name alone.
        file.canonical = CanonicalOf((fs::path(dir) / fs::path(fileName).filename()).string());
        Plan result;
        result.file = fileName;
        CPlanReader reader;
        // The reader keeps its first PlanError; that error, and no partial plan, is returned.
        if (!reader.ReadText(text, file, result)) return Fail(reader.error());
        if (result.name.empty()) {
            result.name = fs::path(fileName).filename().string();
            const std::string extension = ".plan";
            // ".plan" is removed only when something is left before it, so "smoke.plan" gives
            // "smoke" and a file named ".plan" keeps its name.
            if (result.name.size() > extension.size() &&
                result.name.compare(result.name.size() - extension.size(), extension.size(),
                                    extension) == 0)
                result.name.resize(result.name.size() - extension.size());
        }
        return result;
    } catch (const std::exception& e) {
        // Allocation or path errors: the plan is refused rather than half read.
        return Fail(PlanError{{fileName, 0}, std::string("cannot read the plan: ") + e.what()});
    }
}

Result<Plan, PlanError> LoadPlanFile(const std::string& path) {
    const platform::BoundedRead read = platform::ReadBoundedFile(path, kMaxPlanFileBytes);
    if (read.status != platform::BoundedRead::Status::Read)
        return Fail(PlanError{{path, 0}, ReadProblem(read, path)});
    std::string dir;
    try {
        // A path without a directory, or one whose parent cannot be taken, falls back to ".", so
        // includes resolve against the current directory.
        dir = fs::path(path).parent_path().string();
    } catch (const std::exception&) {
        dir.clear();
    }
    return ParsePlanText(read.text, path, dir.empty() ? "." : dir);
}

}  // namespace plan
