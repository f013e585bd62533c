/*
 * Judges what a device sent against a plan: Evaluate checks one assertion on a reply, CaptureValue
 * pulls a value into a variable, Matches decides whether a pushed message is the one expected, and
 * CheckPictures checks pictures saved for smart events. Each expands plan variables, parses the
 * raw message with ParseReply (status, header fields, body with chunks decoded), then turns to
 * Judge, FindRegex or QueryXPath by subject. Regular expressions run under PCRE2 limits plus a
 * work budget counted by a callout, and XPath runs on pugixml after bound namespaces are renamed
 * to their plan prefixes. Calls keep no state between them; a failure is the assertion text plus a
 * reason, with device values quoted by Shown.
 */
#include "plan/Evaluate.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <pugixml.hpp>
#include <unordered_map>

#include "platform/Files.h"

namespace plan {

namespace {

// Values quoted in messages: long enough to tell what came, short enough for a report line.
constexpr std::size_t kShownBytes = 200;

// Bounds on one regular expression search, so a pattern that backtracks without end fails the
// assertion instead of holding the run.
constexpr std::uint32_t kMatchLimit = 5'000'000;
// Depth and heap bounds go into each match context together with kMatchLimit; the heap limit is in
// kibibytes, so 64 * 1024 allows 64 MiB.
constexpr std::uint32_t kDepthLimit = 100'000;
constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;
// The match limit counts backtracking only: a repeat that scans to the end of the text and
// fails, tried from every start, costs the square of the text without touching it. A callout
// before every item adds up how far the match moved, so that work is bounded too: a few hundred
// passes over the text, never more than a fixed ceiling.
constexpr std::uint64_t kRegexWorkBase = 1'000'000;
// Budget for a subject of n bytes is kRegexWorkBase + n * kRegexWorkPerByte, capped at
// kRegexWorkCeiling: 10,000 bytes give 1,000,000 + 2,560,000 = 3,560,000 units, and from about
// 191,407 bytes on the cap of 50,000,000 applies.
constexpr std::uint64_t kRegexWorkPerByte = 256;
constexpr std::uint64_t kRegexWorkCeiling = 50'000'000;

// Running count shared by the callouts of one pcre2_match: start is the match start seen last (all
// ones, so the first callout always counts as a new start), last the position at the previous
// callout, spent the units used and budget the units allowed.
struct RegexWork {
    PCRE2_SIZE start = ~PCRE2_SIZE{0};
    PCRE2_SIZE last = 0;
    std::uint64_t spent = 0;
    std::uint64_t budget = 0;
};

// Runs before each pattern item (PCRE2_AUTO_CALLOUT) and charges the distance the position moved
// since the previous callout plus one, so a callout that does not move still costs a unit. When a
// new start position is tried, the distance is measured from that start. Returning
// PCRE2_ERROR_CALLOUT once spent passes budget makes pcre2_match stop with that code, which
// FindRegex reports as taking too long.
int SpendRegexWork(pcre2_callout_block* block, void* data) {
    auto* work = static_cast<RegexWork*>(data);
    if (block->start_match != work->start) {
        work->start = block->start_match;
        work->last = block->start_match;
    }
    const PCRE2_SIZE at = block->current_position;
    // Example: last at 10 and now at 4 after a backtrack costs 6 + 1 = 7 units; moving back counts
    // the same as moving forward.
    work->spent += (at > work->last ? at - work->last : work->last - at) + 1;
    work->last = at;
    return work->spent > work->budget ? PCRE2_ERROR_CALLOUT : 0;
}

// ASCII-only case folding: bytes outside A–Z, every UTF-8 byte included, must match exactly; used
// for header names and the chunked coding.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Spaces and tabs go from both ends, a carriage return only from the end, so a line split at '\n'
// loses its trailing '\r' here; other whitespace stays.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Length of the well-formed UTF-8 sequence at i, 0 when the byte there starts none.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = at(i);
    std::size_t need = 0;
    // lo and hi bound only the first continuation byte; any later ones must be 0x80–0xBF.
    unsigned char lo = 0x80, hi = 0xBF;
    // C2–DF start two-byte sequences; C0 and C1 could only give overlong forms, so they fall to
    // the final else and are refused.
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        // E0 needs A0 or more to refuse overlong forms and ED at most 9F to refuse surrogates; F0
        // and F4 below do the same for four-byte forms and the U+10FFFF ceiling.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The sequence takes bytes i to i + need, so it must end before s.size(); a sequence cut off
    // by the end of the value is refused and Shown escapes its bytes one by one.
    if (i + need >= s.size()) return 0;
    if (at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (std::size_t k = 2; k <= need; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return need + 1;
}

// A value for a message: quoted, cut, control bytes and broken UTF-8 escaped so a report line
// stays one readable line whatever the device sent.
std::string Shown(std::string_view value) {
    std::string out = "'";
    std::size_t i = 0;
    // The limit is checked only before each character, so a multi-byte character starting at byte
    // 199 is kept whole and the quoted text may run a few bytes past kShownBytes.
    while (i < value.size() && i < kShownBytes) {
        auto c = static_cast<unsigned char>(value[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            (void)std::snprintf(hex, sizeof hex, "\\x%02X", c);  // always fits
            out += hex;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (std::size_t n = Utf8Length(value, i); n != 0) {
            out.append(value.substr(i, n));
            i += n;
            continue;
        } else {
            char hex[8];
            (void)std::snprintf(hex, sizeof hex, "\\x%02X", c);  // always fits
            out += hex;
        }
        ++i;
    }
    out += "'";
    // i stops short of the end only when the limit cut the value: a 300-byte value shows its first
    // 200 bytes and then "... (300 bytes)".
    if (i < value.size()) out += "... (" + std::to_string(value.size()) + " bytes)";
    return out;
}

// Strict decimal parse of the whole trimmed text: " +5 " gives 5, while "0x10", "5 kg" and "inf"
// give nullopt because from_chars stops early or the value is not finite. One leading '+' is
// dropped by hand since from_chars does not take it.
std::optional<double> ParseNumber(std::string_view text) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Comparisons that are not equality or an ordering fall to default and count as not holding.
bool CompareNumbers(Compare compare, double a, double b) {
    switch (compare) {
    case Compare::Equal: return a == b;
    case Compare::NotEqual: return a != b;
    case Compare::Less: return a < b;
    case Compare::LessEqual: return a <= b;
    case Compare::Greater: return a > b;
    case Compare::GreaterEqual: return a >= b;
    default: return false;
    }
}

// The orderings, which are always judged as numbers; Equal and NotEqual are numeric only when the
// caller asks for numbers.
bool IsNumeric(Compare compare) {
    return compare == Compare::Less || compare == Compare::LessEqual ||
           compare == Compare::Greater || compare == Compare::GreaterEqual;
}

// ---- regular expressions ----

struct RegexFind {
    bool matched = false;
    std::string_view whole;
    std::optional<std::string_view> group;  // the first group, when it took part
};

// Text for a PCRE2 error code; a code PCRE2 has no message for gives "error N" instead.
std::string PcreMessage(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0)
        return "error " + std::to_string(code);
    return reinterpret_cast<const char*>(buffer);
}

// Compiles pattern afresh on each call and runs one match over subject. A pattern that does not
// compile, a match that exhausts the work budget, memory or a PCRE2 limit come back as a failure
// with a reason; no match is a plain RegexFind with matched false.
Result<RegexFind, std::string> FindRegex(const std::string& pattern, std::string_view subject) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    // Invalid UTF-8 from a device is matched around, never an error.
    std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> compiled(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_AUTO_CALLOUT, &code, &offset,
                      nullptr),
        &pcre2_code_free);
    // offset is where in the pattern compiling stopped.
    if (!compiled)
        return Fail("the regular expression does not compile at offset " + std::to_string(offset) +
                    ": " + PcreMessage(code));
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(compiled.get(), nullptr), &pcre2_match_data_free);
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context(
        pcre2_match_context_create(nullptr), &pcre2_match_context_free);
    if (!data || !context) return Fail(std::string("no memory for the regular expression"));
    (void)pcre2_set_match_limit(context.get(), kMatchLimit);  // cannot fail on a context
    (void)pcre2_set_depth_limit(context.get(), kDepthLimit);
    (void)pcre2_set_heap_limit(context.get(), kHeapLimitKiB);
    RegexWork work;
    // The product is taken in 64 bits, so a large subject cannot overflow it before the ceiling
    // applies.
    work.budget = std::min<std::uint64_t>(
        kRegexWorkCeiling, kRegexWorkBase + kRegexWorkPerByte * std::uint64_t{subject.size()});
    (void)pcre2_set_callout(context.get(), &SpendRegexWork, &work);
    // A pointer that is never null, so an empty subject view without data still hands pcre2_match
    // a real, empty string.
    static const char kEmpty[] = "";
    const char* text = subject.empty() ? kEmpty : subject.data();
    int rc = pcre2_match(compiled.get(), reinterpret_cast<PCRE2_SPTR>(text), subject.size(), 0, 0,
                         data.get(), context.get());
    // No match is a result, not a failure: Judge turns it into holds or fails by the comparison.
    if (rc == PCRE2_ERROR_NOMATCH) return RegexFind{};
    if (rc == PCRE2_ERROR_CALLOUT)
        return Fail("the regular expression gave up on " + std::to_string(subject.size()) +
                    " bytes: it would take too long (simplify the expression)");
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)
        return Fail("the regular expression gave up on " + std::to_string(subject.size()) +
                    " bytes: " + PcreMessage(rc) + " (simplify the expression)");
    if (rc < 0) return Fail("the regular expression failed: " + PcreMessage(rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    RegexFind found;
    found.matched = true;
    // With \K inside a lookaround the end may lie before the start; whole then stays empty.
    if (ov[1] >= ov[0]) found.whole = subject.substr(ov[0], ov[1] - ov[0]);
    // rc is one more than the highest group that was set, so rc >= 2 means group 1 may be set; an
    // unset group leaves group empty and a capture falls back to the whole match.
    if (rc >= 2 && ov[2] != PCRE2_UNSET && ov[3] >= ov[2])
        found.group = subject.substr(ov[2], ov[3] - ov[2]);
    return found;
}

// ---- replies ----

std::optional<std::size_t> ParseSize(std::string_view digits) {
    // Unsigned decimal only: a sign, trailing text or a value too big for size_t gives nullopt,
    // and the caller then ignores the header.
    digits = Trim(digits);
    if (digits.empty()) return std::nullopt;
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Chunks decoded into out; false on anything malformed. Trailer fields are not read.
bool DecodeChunks(std::string_view in, std::string& out) {
    // Layout read: a hex size line, optionally with ';' extensions, then that many bytes and CRLF
    // or a bare LF, repeated until a zero size. Example: "5\r\nhello\r\n0\r\n\r\n" appends "hello"
    // and returns true at the zero line.
    std::size_t p = 0;
    for (;;) {
        std::size_t eol = in.find('\n', p);
        if (eol == std::string_view::npos) return false;
        std::string_view line = in.substr(p, eol - p);
        std::size_t size = 0;
        std::size_t digits = 0;
        for (char c : line) {
            int v = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (v < 0) break;
            // Checked before each shift: once size exceeds in.size() / 16, one more digit would
            // name a chunk larger than the whole message, and refusing here also keeps size * 16
            // from overflowing. For a 100-byte message size may reach 6 before another digit; at 7
            // the next digit fails.
            if (size > (in.size() >> 4)) return false;  // more than the message could hold
            size = size * 16 + static_cast<std::size_t>(v);
            ++digits;
        }
        if (digits == 0) return false;
        // After the digits only blank text (the '\r' is trimmed) or a ';' extension may follow;
        // anything else makes the whole body undecodable.
        std::string_view rest = Trim(line.substr(digits));
        if (!rest.empty() && rest.front() != ';') return false;
        p = eol + 1;
        if (size == 0) return true;
        // Written as a subtraction so p + size cannot overflow; p is at most in.size() here
        // because eol lies inside in.
        if (size > in.size() - p) return false;
        out.append(in.substr(p, size));
        p += size;
        // Each chunk's data must end with its line end; a chunk that runs on without one fails the
        // decode.
        if (in.substr(p, 2) == "\r\n") {
            p += 2;
        } else if (in.substr(p, 1) == "\n") {
            p += 1;
        } else {
            return false;
        }
    }
}

// Only the final coding decides: "gzip, chunked" is chunked, "chunked, gzip" is not, matched
// without regard to ASCII case.
bool LastCodingIsChunked(std::string_view value) {
    std::size_t comma = value.rfind(',');
    if (comma != std::string_view::npos) value = value.substr(comma + 1);
    return EqualNoCase(Trim(value), "chunked");
}

// First field with that name, ignoring ASCII case; later fields of the same name are never seen.
// The pointer is into reply.
const std::string* FindHeader(const ParsedReply& reply, std::string_view name) {
    for (const auto& [n, v] : reply.headers)
        if (EqualNoCase(n, name)) return &v;
    return nullptr;
}

// The request target of a pushed message's start line ("POST /Path HTTP/1.1").
std::string_view RequestTarget(std::string_view message) {
    while (message.substr(0, 2) == "\r\n") message.remove_prefix(2);
    // The target is the text between the first and second space of the start line, e.g.
    // "/Path?x=1" from "POST /Path?x=1 HTTP/1.1"; empty when the line has no space.
    std::string_view line = message.substr(0, message.find('\n'));
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return {};
    line.remove_prefix(space + 1);
    return line.substr(0, line.find(' '));
}

// ---- XML and XPath ----

std::optional<std::string> LoadXml(pugi::xml_document& doc, std::string_view xml) {
    // No parse_doctype: a DOCTYPE is skipped whole, so its entities are never declared, and
    // only the five predefined ones and character references are expanded.
    unsigned options = pugi::parse_default | pugi::parse_fragment;
    // Returns nothing on success; on failure the reason, with a line number counted from the error
    // offset.
    pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), options);
    auto lineOf = [&](std::ptrdiff_t offset) {
        std::size_t end = std::min<std::size_t>(
            static_cast<std::size_t>(std::max<std::ptrdiff_t>(offset, 0)), xml.size());
        return std::to_string(
            1 + std::count(xml.begin(), xml.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
    };
    if (!parsed) return "line " + lineOf(parsed.offset) + ": " + parsed.description();
    // Read as a fragment, so that text around the root is kept to be refused here: XML wants
    // exactly one root element and nothing but markup around it.
    int roots = 0;
    // Comments and processing instructions around the root are allowed; pugixml's default options
    // drop whitespace-only text, so only real text outside the root is refused.
    for (pugi::xml_node node = doc.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element) ++roots;
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
            return std::string("text outside the root element");
    }
    if (roots == 0) return std::string("no root element");
    if (roots > 1) return std::string("more than one root element");
    return std::nullopt;
}

// Bytes 0x80 and up count as name bytes so UTF-8 names pass whole; a colon is not a name byte,
// which is how UsesBoundPrefix finds where a prefix ends.
bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}
bool IsNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// The plan's first prefix bound to uri, in the plan's order; null when none is.
const std::string* BoundPrefixOf(const Namespaces& namespaces, std::string_view uri) {
    for (const auto& [prefix, bound] : namespaces)
        if (bound == uri) return &prefix;
    return nullptr;
}
bool IsBoundPrefix(const Namespaces& namespaces, std::string_view prefix) {
    return std::any_of(namespaces.begin(), namespaces.end(),
                       [&](const auto& binding) { return binding.first == prefix; });
}

// Whether the expression names something with a prefix the plan bound ("d:Name", "d:*"); string
// literals, variables and axes ("child::") are not prefixes.
bool UsesBoundPrefix(const std::string& expression, const Namespaces& namespaces) {
    // Scans the text, skipping quoted literals, and stops at the first bound prefix. With d bound,
    // "//d:Name" and "count(d:*)" give true, while "child::x", "$d:x" and "'d:x'" give false. An
    // unclosed quote ends the scan with false.
    std::size_t i = 0;
    while (i < expression.size()) {
        char c = expression[i];
        if (c == '\'' || c == '"') {
            std::size_t close = expression.find(c, i + 1);
            if (close == std::string::npos) return false;
            i = close + 1;
            continue;
        }
        // Only a name that starts here counts: a byte inside a longer name or right after '$' (a
        // variable) is stepped over one at a time.
        if (!IsNameStart(c) ||
            (i > 0 && (IsNameChar(expression[i - 1]) || expression[i - 1] == '$'))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < expression.size() && IsNameChar(expression[end])) ++end;
        // A prefix is a name followed by one colon, not two (an axis), and only plan-bound
        // prefixes count; a name such as "other:x" is left for pugixml to take as written.
        if (end < expression.size() && expression[end] == ':' &&
            (end + 1 >= expression.size() || expression[end + 1] != ':') &&
            IsBoundPrefix(namespaces, std::string_view(expression).substr(i, end - i)))
            return true;
        i = end;
    }
    return false;
}

// Renames every element and attribute whose resolved namespace the plan bound to "PREFIX:local",
// so pugixml's name tests (which compare names as written) select by namespace. A name written
// with a bound prefix that means another namespace here is made unselectable by that prefix.
class CNamespaceRenamer {
public:
    // Keeps a reference to namespaces, which must outlive Run.
    explicit CNamespaceRenamer(const Namespaces& namespaces) : m_namespaces(namespaces) {}

    // Depth-first walk in document order without recursion, so nesting depth does not grow the
    // call stack. Enter runs when an element is reached and Leave once all its descendants are
    // done, so the declarations in scope at each element are those of its ancestors and itself.
    void Run(pugi::xml_document& doc) {
        pugi::xml_node node = doc.first_child();
        while (node) {
            bool element = node.type() == pugi::node_element;
            if (element) Enter(node);
            if (element && node.first_child()) {
                node = node.first_child();
                continue;
            }
            if (element) Leave();
            // Climbing back up: each parent passed is an element whose children are done, so it is
            // left; reaching the document node ends the walk.
            while (!node.next_sibling()) {
                node = node.parent();
                if (!node || node == doc) return;
                Leave();
            }
            node = node.next_sibling();
        }
    }

private:
    // Declarations are read before the element's own name is renamed, since an xmlns on an element
    // applies to that element and its attributes.
    void Enter(pugi::xml_node node) {
        ++m_depth;
        for (pugi::xml_attribute a : node.attributes()) {
            std::string_view name = a.name();
            if (name == "xmlns") {
                Declare("", a.value());
            } else if (name.substr(0, 6) == "xmlns:") {
                Declare(std::string(name.substr(6)), a.value());
            }
        }
        // pugixml stores its own copy of the new name, so the temporary string may go.
        node.set_name(Renamed(node.name(), true).c_str());
        for (pugi::xml_attribute a : node.attributes()) {
            std::string_view name = a.name();
            // Namespace declarations keep their names, and unprefixed attributes belong to no
            // namespace, so only prefixed attributes are renamed.
            if (name == "xmlns" || name.substr(0, 6) == "xmlns:" ||
                name.find(':') == std::string_view::npos)
                continue;
            a.set_name(Renamed(name, false).c_str());
        }
    }

    // Drops every declaration made at the current depth, restoring the bindings the parent saw;
    // m_declared is a stack in declaration order, so those are always at its back.
    void Leave() {
        while (!m_declared.empty() && m_declared.back().second == m_depth) {
            auto& stack = m_scope[m_declared.back().first];
            stack.pop_back();
            m_declared.pop_back();
        }
        --m_depth;
    }

    void Declare(const std::string& prefix, const std::string& uri) {
        m_scope[prefix].push_back(uri);
        m_declared.emplace_back(prefix, m_depth);
    }

    // With the plan binding d to urn:x: <a:Item xmlns:a="urn:x"> becomes d:Item, and so does <Item
    // xmlns="urn:x"> since an unprefixed element takes the default namespace; <d:Item
    // xmlns:d="urn:y"> becomes d#:Item, which the plan's "d:Item" cannot select. A name in no
    // bound namespace is left as written.
    std::string Renamed(std::string_view name, bool element) {
        std::size_t colon = name.find(':');
        std::string prefix(colon == std::string_view::npos ? std::string_view()
                                                           : name.substr(0, colon));
        std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
        // An unprefixed attribute has no namespace; an unprefixed element looks up the default
        // namespace under the empty prefix.
        if (colon == std::string_view::npos && !element) return std::string(name);
        std::string uri;
        // The xml prefix is bound by XML itself and is never declared.
        if (prefix == "xml") {
            uri = "http://www.w3.org/XML/1998/namespace";
        } else if (auto found = m_scope.find(prefix);
                   found != m_scope.end() && !found->second.empty()) {
            uri = found->second.back();
        }
        if (!uri.empty())
            if (const std::string* bound = BoundPrefixOf(m_namespaces, uri))
                return *bound + ":" + std::string(local);
        // '#' cannot appear in an XPath name, so the renamed node is out of reach of the bound
        // prefix.
        if (!prefix.empty() && IsBoundPrefix(m_namespaces, prefix))
            return prefix + "#:" + std::string(local);
        return std::string(name);
    }

    const Namespaces& m_namespaces;
    // For each prefix, the URIs of its declarations now in scope, innermost last.
    std::unordered_map<std::string, std::vector<std::string>> m_scope;
    std::vector<std::pair<std::string, int>> m_declared;  // prefix, depth it was declared at
    int m_depth = 0;
};

// XPath's string-value of a node: the text of an element is all the text inside it.
std::string StringValue(const pugi::xpath_node& found) {
    // Attributes and text-like nodes give their own value; elements and the document gather all
    // text below them in document order.
    if (found.attribute()) return found.attribute().value();
    pugi::xml_node root = found.node();
    if (root.type() == pugi::node_pcdata || root.type() == pugi::node_cdata ||
        root.type() == pugi::node_comment || root.type() == pugi::node_pi)
        return root.value();
    std::string text;
    pugi::xml_node node = root.first_child();
    while (node) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
            text += node.value();
        if (node.type() == pugi::node_element && node.first_child()) {
            node = node.first_child();
            continue;
        }
        // Climbing out of finished subtrees; reaching root again means every descendant has been
        // visited.
        while (node && !node.next_sibling()) {
            node = node.parent();
            if (node == root) return text;
        }
        if (node) node = node.next_sibling();
    }
    return text;
}

// Loads xml and evaluates expression on it. With acceptCut, XML that fails to load is still
// queried when the parser kept at least one node, with wellFormed false and xmlError set; without
// it such XML stops here. An empty expression only checks the XML.
XPathResult RunQuery(std::string_view xml, const std::string& expression,
                     const Namespaces& namespaces, bool acceptCut) {
    XPathResult result;
    pugi::xml_document doc;
    if (auto error = LoadXml(doc, xml)) {
        result.xmlError = std::move(error);
        if (!acceptCut || !doc.first_child()) return result;
    } else {
        result.wellFormed = true;
    }
    if (expression.empty()) return result;
    try {
        // Renaming changes the names the query sees, so it is done only when the expression can
        // use a bound prefix; it works on this call's own document.
        if (!namespaces.empty() && UsesBoundPrefix(expression, namespaces))
            CNamespaceRenamer(namespaces).Run(doc);
        pugi::xpath_query query(expression.c_str());
        switch (query.return_type()) {
        case pugi::xpath_type_node_set: {
            // truth is whether anything was selected; value is the string-value of the first node
            // in document order and stays unset when nothing is selected.
            pugi::xpath_node_set set = query.evaluate_node_set(doc);
            result.nodeSet = true;
            result.nodes = set.size();
            result.truth = !set.empty();
            if (!set.empty()) result.value = StringValue(set.first());
            break;
        }
        case pugi::xpath_type_boolean:
            result.truth = query.evaluate_boolean(doc);
            result.value = result.truth ? "true" : "false";
            break;
        case pugi::xpath_type_number: {
            double number = query.evaluate_number(doc);
            // NaN counts as false like zero, as in XPath's boolean(); value is XPath's own string
            // form, e.g. "3" for a count of three nodes.
            result.truth = number != 0 && !std::isnan(number);
            result.value = query.evaluate_string(doc);
            break;
        }
        default:
            // A string is true when not empty.
            result.value = query.evaluate_string(doc);
            result.truth = !result.value->empty();
            break;
        }
    } catch (const pugi::xpath_exception& e) {
        // The xpath_query constructor throws this when the expression does not compile; offset is
        // the position in the expression.
        result.error = std::string("the XPath does not compile at offset ") +
                       std::to_string(e.result().offset) + ": " + e.result().description();
    } catch (const std::bad_alloc&) {
        result.error = "the XPath ran out of memory";
    } catch (const std::exception& e) {
        result.error = std::string("the XPath failed: ") + e.what();
    }
    return result;
}

// ---- judging ----

Outcome Pass() { return {true, {}}; }
// Every failure message is the assertion's text, a colon and the reason.
Outcome Failed(const std::string& text, const std::string& why) {
    return {false, text + ": " + why};
}

// Whether actual holds against expected; nullopt when it does, else why not (got is how the
// failure names the value that came).
std::optional<std::string> Judge(Compare compare, std::string_view actual,
                                 const std::string& expected, bool numbers,
                                 const std::string& got) {
    // Orderings always, and equality when numbers is set (status, time, counts), compare as
    // numbers; a side that is not a number is reported rather than compared.
    if (IsNumeric(compare) ||
        (numbers && (compare == Compare::Equal || compare == Compare::NotEqual))) {
        auto a = ParseNumber(actual);
        if (!a) return Shown(actual) + " is not a number";
        auto b = ParseNumber(expected);
        if (!b) return "the expected value " + Shown(expected) + " is not a number";
        if (CompareNumbers(compare, *a, *b)) return std::nullopt;
        return got;
    }
    if (compare == Compare::Equal || compare == Compare::NotEqual) {
        // Two numbers are equal as numbers ("4.0" == "4"); anything else as text.
        auto a = ParseNumber(actual);
        // expected is parsed only when actual is a number, and both must be numbers to compare as
        // numbers: "5" equals "05" and "1e3" equals "1000", while "4" against "four" is compared
        // as text.
        auto b = a ? ParseNumber(expected) : std::nullopt;
        bool equal = a && b ? *a == *b : actual == expected;
        return equal == (compare == Compare::Equal) ? std::nullopt : std::optional(got);
    }
    switch (compare) {
    case Compare::Contains:
        return actual.find(expected) != std::string_view::npos ? std::nullopt : std::optional(got);
    case Compare::NotContains:
        return actual.find(expected) == std::string_view::npos ? std::nullopt : std::optional(got);
    case Compare::Matches:
    case Compare::NotMatches: {
        auto found = FindRegex(expected, actual);
        // A regex that does not compile or runs out of budget fails the assertion with that
        // reason, for Matches and NotMatches alike.
        if (!found) return found.error();
        bool holds = found.value().matched == (compare == Compare::Matches);
        return holds ? std::nullopt : std::optional(got);
    }
    // Exists, NotExists and any other comparison not handled above end here as a failure.
    default: return std::string("this comparison does not apply here");
    }
}

Outcome JudgeText(const Assertion& a, Compare compare, std::string_view actual,
                  const std::string& expected, bool numbers, const std::string& got) {
    auto why = Judge(compare, actual, expected, numbers, got);
    return why ? Failed(a.text, *why) : Pass();
}

std::string NodesText(std::size_t n) { return std::to_string(n) + (n == 1 ? " node" : " nodes"); }

}  // namespace

// ---- ParsedReply ----

ParsedReply::ParsedReply(const ParsedReply& other)
    : status(other.status),
      headers(other.headers),
      body(other.body),
      decoded(other.decoded),
      chunked(other.chunked) {
    // Re-pointed at this object's own decoded text, so a chunked body never refers to the
    // copied-from object's storage.
    if (chunked) body = decoded;
}

ParsedReply::ParsedReply(ParsedReply&& other) noexcept
    : status(other.status),
      headers(std::move(other.headers)),
      body(other.body),
      decoded(std::move(other.decoded)),
      chunked(other.chunked) {
    if (chunked) body = decoded;
}

ParsedReply& ParsedReply::operator=(const ParsedReply& other) {
    // Builds a copy and move-assigns it, so body is re-pointed by the move assignment.
    if (this != &other) *this = ParsedReply(other);
    return *this;
}

// body is re-pointed last, after decoded has been moved in.
ParsedReply& ParsedReply::operator=(ParsedReply&& other) noexcept {
    status = other.status;
    headers = std::move(other.headers);
    body = other.body;
    decoded = std::move(other.decoded);
    chunked = other.chunked;
    if (chunked) body = decoded;
    return *this;
}

// Lenient parse: a missing or malformed status line leaves status 0, malformed header lines are
// skipped, and without the blank line that ends the header there is no body.
ParsedReply ParseReply(std::string_view message) {
    ParsedReply reply;
    std::size_t p = 0;
    while (message.substr(p, 2) == "\r\n") p += 2;
    std::size_t firstEnd = message.find('\n', p);
    std::string_view start = Trim(message.substr(
        p, firstEnd == std::string_view::npos ? std::string_view::npos : firstEnd - p));
    if (start.substr(0, 5) == "HTTP/") {
        std::size_t space = start.find(' ');
        if (space != std::string_view::npos) {
            std::string_view code = start.substr(space + 1, 3);
            // Exactly three digits followed by a space or the end: "HTTP/1.1 200 OK" gives 200,
            // while "HTTP/1.1 20" and "HTTP/1.1 2000" give 0.
            if (code.size() == 3 &&
                std::all_of(code.begin(), code.end(),
                            [](char c) { return c >= '0' && c <= '9'; }) &&
                (start.size() == space + 4 || start[space + 4] == ' '))
                reply.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
        }
    }
    if (firstEnd == std::string_view::npos) return reply;
    p = firstEnd + 1;
    const std::size_t headerStart = p;
    bool ended = false;
    bool keeping = true;
    while (p < message.size()) {
        std::size_t eol = message.find('\n', p);
        std::size_t next = eol == std::string_view::npos ? message.size() : eol + 1;
        std::string_view line = message.substr(p, next - p);
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        p = next;
        if (line.empty()) {
            // A blank line ends the header only when its '\n' is there; a message cut right after
            // a final "\r" has no body.
            ended = eol != std::string_view::npos;
            break;
        }
        // Past kMaxHeaderBytes of header or kMaxHeaderFields fields no more fields are stored, but
        // lines are still read to find where the body starts.
        if (next - headerStart > kMaxHeaderBytes || reply.headers.size() > kMaxHeaderFields)
            keeping = false;
        if (!keeping) continue;  // past the bound: only the end of the header is looked for
        // A line starting with a space or tab continues the previous field; its trimmed text joins
        // with one space, and before any field it is dropped.
        if (line.front() == ' ' || line.front() == '\t') {
            if (!reply.headers.empty()) {
                std::string& value = reply.headers.back().second;
                value += value.empty() ? "" : " ";
                value += Trim(line);
            }
            continue;
        }
        std::size_t colon = line.find(':');
        // Lines without a name before a colon are dropped.
        if (colon == std::string_view::npos || colon == 0) continue;
        if (reply.headers.size() == kMaxHeaderFields) {
            keeping = false;
            continue;
        }
        reply.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                   std::string(Trim(line.substr(colon + 1))));
    }
    if (!ended) return reply;
    reply.body = message.substr(p);
    const std::string* coding = FindHeader(reply, "Transfer-Encoding");
    // When the last coding is chunked Content-Length is never consulted; chunks that do not decode
    // leave the raw body with chunked false.
    if (coding && LastCodingIsChunked(*coding)) {
        std::string decoded;
        if (DecodeChunks(reply.body, decoded)) {
            reply.decoded = std::move(decoded);
            reply.chunked = true;
            reply.body = reply.decoded;
        }
        return reply;
    }
    // Content-Length only shortens: a longer body is cut to it, a shorter one is kept as it came,
    // and an unreadable value is ignored.
    if (const std::string* length = FindHeader(reply, "Content-Length")) {
        auto size = ParseSize(*length);
        if (size && *size < reply.body.size()) reply.body = reply.body.substr(0, *size);
    }
    return reply;
}

// ---- XPath ----

XPathResult QueryXPath(std::string_view xml, const std::string& expression,
                       const Namespaces& namespaces) {
    return RunQuery(xml, expression, namespaces, false);
}

// ---- assertions ----

Outcome Evaluate(const Assertion& assertion, const ReplyView& reply, const Variables& variables,
                 const Namespaces& namespaces) {
    const std::string& text = assertion.text;
    // Variables in argument and expected are expanded first; a failing expansion fails the
    // assertion before the reply is looked at.
    auto argument = Expand(assertion.argument, variables);
    if (!argument) return Failed(text, ExpandErrorMessage(argument.error()));
    auto expected = Expand(assertion.expected, variables);
    if (!expected) return Failed(text, ExpandErrorMessage(expected.error()));
    const Compare compare = assertion.compare;
    const bool exists = compare == Compare::Exists;
    const bool notExists = compare == Compare::NotExists;

    // Time needs no parsing: elapsed milliseconds judged as a number, e.g. an elapsed 250 against
    // "less than 200" fails with "took 250 ms".
    if (assertion.subject == Subject::Time) {
        auto ms = std::to_string(reply.elapsed.count());
        return JudgeText(assertion, compare, ms, expected.value(), true, "took " + ms + " ms");
    }
    ParsedReply parsed = ParseReply(reply.message);
    switch (assertion.subject) {
    case Subject::Status: {
        // A status exists when the start line gave one, that is when status is not 0.
        if (exists || notExists) {
            bool has = parsed.status != 0;
            if (has == exists) return Pass();
            return Failed(text, has ? "got " + std::to_string(parsed.status)
                                    : "the reply has no status line");
        }
        if (parsed.status == 0) return Failed(text, "the reply has no status line");
        auto status = std::to_string(parsed.status);
        return JudgeText(assertion, compare, status, expected.value(), true, "got " + status);
    }
    case Subject::Header: {
        // The name matches without regard to ASCII case, and the first field of that name is the
        // one judged.
        const std::string* value = FindHeader(parsed, argument.value());
        if (notExists) return value ? Failed(text, "got " + Shown(*value)) : Pass();
        if (!value) return Failed(text, "the reply has no header " + Shown(argument.value()));
        if (exists) return Pass();
        return JudgeText(assertion, compare, *value, expected.value(), false,
                         "got " + Shown(*value));
    }
    case Subject::Body: {
        if (exists || notExists) {
            bool has = !parsed.body.empty();
            if (has == exists) return Pass();
            return Failed(text, has ? "got " + Shown(parsed.body) : "the body is empty");
        }
        return JudgeText(assertion, compare, parsed.body, expected.value(), false,
                         "got " + Shown(parsed.body));
    }
    // Well-formedness is the only check: NotExists passes on broken XML, every other comparison
    // passes on well-formed XML.
    case Subject::Xml: {
        pugi::xml_document doc;
        auto error = LoadXml(doc, parsed.body);
        if (!notExists)
            return error ? Failed(text, "the body is not well-formed XML (" + *error + ")")
                         : Pass();
        return error ? Pass() : Failed(text, "the body is well-formed XML");
    }
    case Subject::XPath:
    case Subject::Count: {
        if (argument.value().empty()) return Failed(text, "the XPath is empty");
        XPathResult found = QueryXPath(parsed.body, argument.value(), namespaces);
        // QueryXPath does not accept cut XML, so any load error fails here.
        if (!found.wellFormed)
            return Failed(text,
                          "the body is not well-formed XML (" + found.xmlError.value_or("") + ")");
        if (found.error) return Failed(text, *found.error);
        // Count needs a node set; number, string and boolean expressions are refused rather than
        // counted.
        if (assertion.subject == Subject::Count) {
            if (!found.nodeSet)
                return Failed(text, "the XPath gives " + Shown(found.value.value_or("")) +
                                        ", not nodes to count");
            auto count = std::to_string(found.nodes);
            if (exists || notExists) {
                bool has = found.nodes != 0;
                return has == exists ? Pass() : Failed(text, "got " + count);
            }
            return JudgeText(assertion, compare, count, expected.value(), true, "got " + count);
        }
        // Existence follows XPath truth: a non-empty node set, true, a number other than 0 and
        // NaN, or a non-empty string.
        if (exists || notExists) {
            if (found.truth == exists) return Pass();
            if (found.nodeSet)
                return Failed(text, exists ? "selects nothing"
                                           : "selects " + NodesText(found.nodes) + ", the first " +
                                                 Shown(found.value.value_or("")));
            return Failed(text, "got " + Shown(found.value.value_or("")));
        }
        // Only an empty node set leaves value unset; the other result types always give text.
        if (!found.value) return Failed(text, "selects nothing");
        return JudgeText(assertion, compare, *found.value, expected.value(), false,
                         "got " + Shown(*found.value));
    }
    default: return Failed(text, "nothing to judge");
    }
}

// The value a capture stores in its variable: the status as digits, a header's value, the first
// group of a regex over the body or else the whole match, or an XPath's string value. Any other
// subject, a missing value or a bad expression is a failure naming the variable.
Result<std::string, std::string> CaptureValue(const Capture& capture, const ReplyView& reply,
                                              const Variables& variables,
                                              const Namespaces& namespaces) {
    const std::string head = "capture " + capture.variable + ": ";
    auto argument = Expand(capture.argument, variables);
    if (!argument) return Fail(head + ExpandErrorMessage(argument.error()));
    ParsedReply parsed = ParseReply(reply.message);
    switch (capture.subject) {
    case Subject::Status:
        if (parsed.status == 0) return Fail(head + "the reply has no status line");
        return std::to_string(parsed.status);
    case Subject::Header: {
        const std::string* value = FindHeader(parsed, argument.value());
        if (!value) return Fail(head + "the reply has no header " + Shown(argument.value()));
        return *value;
    }
    case Subject::Body: {
        auto found = FindRegex(argument.value(), parsed.body);
        if (!found) return Fail(head + found.error());
        if (!found.value().matched)
            return Fail(head + "the body does not match " + argument.value());
        // Example: pattern "id=(\d+)" on a body containing "id=42" captures "42"; without a group
        // it captures "id=42".
        return std::string(found.value().group.value_or(found.value().whole));
    }
    case Subject::XPath: {
        XPathResult found = QueryXPath(parsed.body, argument.value(), namespaces);
        if (!found.wellFormed)
            return Fail(head + "the body is not well-formed XML (" + found.xmlError.value_or("") +
                        ")");
        if (found.error) return Fail(head + *found.error);
        if (!found.value) return Fail(head + argument.value() + " selects nothing");
        return *found.value;
    }
    default: return Fail(head + "only status, header, body and xpath can be captured");
    }
}

// ---- pushed messages ----

bool Matches(const PushedExpectation& expectation, const PushedView& message,
             const Variables& variables, const Namespaces& namespaces) {
    // Pushed takes only plain pushed messages and SmartEvent only smart events; a kind other than
    // these two is not filtered here.
    if (expectation.kind == PushedKind::Pushed && message.smartEvent) return false;
    if (expectation.kind == PushedKind::SmartEvent && !message.smartEvent) return false;
    if (expectation.path) {
        auto path = Expand(*expectation.path, variables);
        if (!path) return false;
        std::string_view target = RequestTarget(message.message);
        // Exact target, or, when the expected path has no '?', the target's part before '?':
        // "/Path" matches "/Path?x=1", while "/Path?y=2" matches only that exact target.
        bool same = target == path.value() || (path.value().find('?') == std::string::npos &&
                                               target.substr(0, target.find('?')) == path.value());
        if (!same) return false;
    }
    // A failing expansion or an empty XPath means no match rather than an error; the XPath must be
    // true of the body, cut or not for a smart event.
    if (expectation.xpath) {
        auto xpath = Expand(*expectation.xpath, variables);
        if (!xpath || xpath.value().empty()) return false;
        ParsedReply parsed = ParseReply(message.message);
        // A smart event's body may be cut for matching: what was read of it is still judged.
        XPathResult found = RunQuery(parsed.body, xpath.value(), namespaces, message.smartEvent);
        if (found.error || !found.truth) return false;
    }
    return true;
}

// ---- pictures ----

std::optional<std::string> JpegFault(std::string_view bytes) {
    // Walks the markers from the start-of-image FF D8 and returns the first fault as text, or
    // nullopt for bytes with at least one scan that end exactly at FF D9.
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    auto hex = [](unsigned value) {
        char text[8];
        (void)std::snprintf(text, sizeof text, "%02X", value & 0xFF);  // always fits
        return std::string(text);
    };
    const std::size_t n = bytes.size();
    if (n < 2 || at(0) != 0xFF || at(1) != 0xD8) return std::string("it does not start with FF D8");
    std::size_t p = 2;
    bool scanned = false;
    for (;;) {
        if (p >= n)
            return std::string(scanned ? "cut before the end marker FF D9" : "cut before any scan");
        if (at(p) != 0xFF)
            return "byte " + hex(at(p)) + " at offset " + std::to_string(p) + " is not a marker";
        while (p < n && at(p) == 0xFF) ++p;  // fill bytes
        if (p >= n) return std::string("cut inside a marker");
        // markerAt is the last FF before the marker code, so offsets in messages point at the
        // marker's own FF.
        const std::size_t markerAt = p - 1;
        const unsigned marker = at(p++);
        if (marker == 0xD9) {
            if (!scanned) return std::string("it ends before any scan");
            if (p != n) return std::to_string(n - p) + " bytes follow the end marker FF D9";
            return std::nullopt;
        }
        // A second start of image, or FF 00 outside scan data, cannot begin a segment.
        if (marker == 0xD8 || marker == 0x00)
            return "marker FF " + hex(marker) + " at offset " + std::to_string(markerAt) +
                   " is out of place";
        // TEM and the restart markers RST0–RST7 stand alone with no length field.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (n - p < 2) return "cut inside segment FF " + hex(marker);
        // The big-endian length counts its own two bytes, so 2 means an empty payload and less is
        // impossible; FF E0 00 10 covers 16 bytes from the length on.
        const std::size_t length = (std::size_t{at(p)} << 8) | at(p + 1);
        if (length < 2)
            return "segment FF " + hex(marker) + " at offset " + std::to_string(markerAt) +
                   " has length " + std::to_string(length);
        if (length > n - p)
            return "segment FF " + hex(marker) + " at offset " + std::to_string(markerAt) +
                   " runs past the end (length " + std::to_string(length) + ")";
        p += length;
        // Only start of scan, FF DA, is followed by entropy-coded data.
        if (marker != 0xDA) continue;
        scanned = true;
        // Entropy-coded data runs to the next marker that is not a stuffed zero or a restart.
        for (;;) {
            const void* ff = p < n ? std::memchr(bytes.data() + p, 0xFF, n - p) : nullptr;
            if (!ff) return std::string("cut in the scan data before the end marker FF D9");
            std::size_t q = static_cast<const char*>(ff) - bytes.data();
            if (q + 1 >= n) return std::string("cut in the scan data before the end marker FF D9");
            const unsigned next = at(q + 1);
            // FF 00 is a stuffed data byte and FF D0–D7 a restart inside the scan; both are
            // stepped over and the search goes on.
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                p = q + 2;
                continue;
            }
            // FF FF is fill: search again from the second FF, which may begin the real marker.
            if (next == 0xFF) {
                p = q + 1;
                continue;
            }
            // Back to the outer loop at this FF, which reads the marker; FF D9 there ends the
            // file.
            p = q;
            break;
        }
    }
}

bool IsCompleteJpeg(std::string_view bytes) { return !JpegFault(bytes).has_value(); }

// Checks each matched smart event in turn: its saved picture count against expectation.count when
// a comparison is given, then, when complete is asked, every file read and checked to be a whole
// JPEG. The first failing event or file decides the message.
Outcome CheckPictures(const PictureExpectation& expectation,
                      const std::vector<std::vector<std::string>>& picturesPerEvent) {
    const std::string& text = expectation.text;
    if (picturesPerEvent.empty()) return Failed(text, "no smart event was matched");
    for (std::size_t event = 0; event < picturesPerEvent.size(); ++event) {
        const auto& files = picturesPerEvent[event];
        // Example: GreaterEqual with count 2 and an event that saved 1 picture gives 1 >= 2,
        // false, and "smart event N saved 1 picture".
        if (expectation.compare) {
            bool holds = CompareNumbers(*expectation.compare, static_cast<double>(files.size()),
                                        static_cast<double>(expectation.count));
            if (!holds)
                return Failed(text, "smart event " + std::to_string(event + 1) + " saved " +
                                        std::to_string(files.size()) +
                                        (files.size() == 1 ? " picture" : " pictures"));
        }
        if (!expectation.complete) continue;
        for (const std::string& file : files) {
            // Reads at most kMaxPictureBytes; a larger file, or one that grew while being read, is
            // reported as too large.
            platform::BoundedRead read = platform::ReadBoundedFile(file, kMaxPictureBytes);
            if (read.status == platform::BoundedRead::Status::TooLarge ||
                read.status == platform::BoundedRead::Status::Grew)
                return Failed(
                    text, file + " is larger than " + std::to_string(kMaxPictureBytes) + " bytes");
            // An error code of 0 without a read means the path is not a regular file.
            if (read.status != platform::BoundedRead::Status::Read)
                return Failed(
                    text,
                    "cannot read " + file +
                        (read.error != 0 ? " (" + std::generic_category().message(read.error) + ")"
                                         : std::string(" (not a regular file)")));
            if (auto fault = JpegFault(read.text))
                return Failed(text, file + " is not a whole JPEG: " + *fault);
        }
    }
    return Pass();
}

}  // namespace plan
