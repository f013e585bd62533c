/*
 * Checks a short request as typed in a pane and reports each problem as a sentence. It checks the
 * request line's shape, the blank line that ends the head, how many Host and Content-Length
 * headers appear, whether Content-Length equals the body's byte count, and whether the body parses
 * as XML. CheckRequest records where a wrong length value sits as a line and column.
 * FixContentLength turns that back into an offset to rewrite the value. RequestCheckLine joins
 * problems and notes into one status line.
 */
#include "RequestCheck.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>

#include "Charset.h"
#include "ShortConnection.h"

namespace {
const char* const kNoProblems = "No problems found";

// A method may be made only of these: letters, digits and the listed symbols.
bool IsTokenChar(unsigned char c) {
    return std::isalnum(c) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

// "METHOD SP target SP HTTP/d.d", nothing more.
bool ParsesAsRequestLine(std::string_view line) {
    // There are three fields split by single spaces: a nonempty method, a target of bytes above
    // space other than DEL, and an eight-byte version. "GET / HTTP/1.1" passes, while "GET  /
    // HTTP/1.1" (two spaces) and "GET / HTTP/1.10" fail.
    std::size_t i = 0;
    while (i < line.size() && IsTokenChar(static_cast<unsigned char>(line[i]))) ++i;
    if (i == 0 || i >= line.size() || line[i] != ' ') return false;
    const std::size_t target = ++i;
    while (i < line.size() && static_cast<unsigned char>(line[i]) > ' ' && line[i] != 0x7F) ++i;
    if (i == target || i >= line.size() || line[i] != ' ') return false;
    const std::string_view version = line.substr(i + 1);
    return version.size() == 8 && version.substr(0, 5) == "HTTP/" &&
           std::isdigit(static_cast<unsigned char>(version[5])) != 0 && version[6] == '.' &&
           std::isdigit(static_cast<unsigned char>(version[7])) != 0;
}

// One line of the head: its bytes without the line end, and where it starts.
struct HeadLine {
    // A view into the request string, good only while that string lives unchanged.
    std::string_view text;
    // Offset of the line's first byte in the whole request, so a position within text maps back to
    // the request.
    std::size_t begin = 0;
};

// Lines of text[0, end) split at LF (CRs before it dropped) or a lone CR.
std::vector<HeadLine> SplitHeadLines(const std::string& text, std::size_t end) {
    std::vector<HeadLine> lines;
    std::size_t start = 0, i = 0;
    while (i < end) {
        if (text[i] != '\n' && text[i] != '\r') {
            ++i;
            continue;
        }
        lines.push_back({std::string_view(text).substr(start, i - start), start});
        // A run of CRs followed by LF ends one line. A CR with no LF after it ends a line by
        // itself. So "A\r\r\nB\rC" gives "A", "B", "C".
        std::size_t j = i;
        while (j < end && text[j] == '\r') ++j;
        i = (j < end && text[j] == '\n') ? j + 1 : i + 1;
        start = i;
    }
    // A final line with no line end is still kept. A trailing line end adds no empty line.
    if (start < end) lines.push_back({std::string_view(text).substr(start, end - start), start});
    return lines;
}

// The line (0-based) and column of offset, counting line ends as a pane shows them: LF with any
// CRs before it, or a lone CR.
std::pair<std::size_t, std::size_t> LineAndColumn(const std::string& text, std::size_t offset) {
    std::size_t line = 0, lineStart = 0, i = 0;
    while (i < offset) {
        if (text[i] == '\n') {
            lineStart = ++i;
            ++line;
        } else if (text[i] == '\r') {
            std::size_t j = i;
            while (j < text.size() && text[j] == '\r') ++j;
            if (j < text.size() && text[j] == '\n') {
                i = j;  // the LF ends the line
                continue;
            }
            lineStart = ++i;
            ++line;
        } else {
            ++i;
        }
    }
    return {line, offset - lineStart};
}

// Strips only spaces and tabs, the whitespace allowed around a header value.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// ASCII case-insensitive equality, since header names ignore case.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// True for an empty body too, so a body of nothing or only whitespace is never parsed as XML.
bool OnlySpace(std::string_view s) {
    for (char c : s)
        if (std::isspace(static_cast<unsigned char>(c)) == 0) return false;
    return true;
}

// Up to the first CR or LF, or the whole text if there is none.
std::string FirstLine(const std::string& request) {
    return request.substr(0, request.find_first_of("\r\n"));
}

// pugixml reports a tag left open at the next token it finds, which may be lines further on;
// the fault is where the tag's own text ends.
std::size_t BackOverLineBreaks(std::string_view body, std::size_t offset) {
    // The error moves back to just after the last non-space byte only when the skipped whitespace
    // holds a line break. For "<a  b" at offset 4, the spaces hold no break, so it stays at 4.
    offset = std::min(offset, body.size());
    std::size_t at = offset;
    while (at > 0 && std::isspace(static_cast<unsigned char>(body[at - 1])) != 0) --at;
    const bool broke = body.substr(at, offset - at).find_first_of("\r\n") != std::string::npos;
    return broke ? at : offset;
}

// What the short exchange puts on the wire in place of the pane's Content-Length.
std::string ClientLengthNote(const std::string& request) {
    // The body is measured after converting from the local set to UTF-8, so the figure is in UTF-8
    // bytes. A 100-byte body gives 104. No split gives no note.
    const auto parts = SplitRequestText(AnsiToUtf8(request));
    if (!parts) return {};
    const std::size_t body = parts.value().body.size();
    return "The client sends its own Content-Length: " + std::to_string(body + 4) + " (" +
           std::to_string(body) + " body bytes and CR LF CR LF)";
}

const char* const kCredentialsChanged =
    "The user name or password changed after the interface was clicked: this request sends the "
    "old ones; click the interface to use the new ones";
}  // namespace

// Whichever comes first, CR LF CR LF or LF LF, ends the head. For "GET / HTTP/1.1\n\nX", headEnd
// is 14 and bodyBegin is 16. With neither present, the split is returned untouched.
RequestSplit SplitRequestHead(const std::string& request) {
    RequestSplit split;
    std::size_t at = request.find("\r\n\r\n");
    std::size_t gap = 4;
    const std::size_t lf = request.find("\n\n");
    if (lf != std::string::npos && (at == std::string::npos || lf < at)) {
        at = lf;
        gap = 2;
    }
    if (at == std::string::npos) return split;
    split.headEnd = at;
    split.bodyBegin = at + gap;
    return split;
}

// The target between the two spaces, with one leading '/' dropped: "GET /a/b HTTP/1.1" gives
// "a/b". Returns nothing when the first line is not a request line.
std::optional<std::string> RequestPath(const std::string& request) {
    const std::string line = FirstLine(request);
    if (!ParsesAsRequestLine(line)) return std::nullopt;
    const std::size_t begin = line.find(' ') + 1;
    std::string target = line.substr(begin, line.find(' ', begin) - begin);
    if (!target.empty() && target.front() == '/') target.erase(0, 1);
    return target;
}

std::string RequestBody(const std::string& request) {
    // Text with no request line counts as all body. A request line with no blank line gives an
    // empty body.
    if (!ParsesAsRequestLine(FirstLine(request))) return request;
    const RequestSplit split = SplitRequestHead(request);
    return split.bodyBegin == std::string::npos ? std::string() : request.substr(split.bodyBegin);
}

RequestCheckResult CheckRequest(const std::string& request, const RequestCheckContext& context) {
    RequestCheckResult out;
    // An empty text gets no problems at all, and RequestCheckLine then shows nothing for it.
    if (request.empty()) return out;
    auto problem = [&](std::string text) { out.problems.push_back(std::move(text)); };

    const bool requestLine = ParsesAsRequestLine(FirstLine(request));
    const RequestSplit split = SplitRequestHead(request);
    if (!requestLine) problem("The request line does not parse");

    // A text without a request line or a blank line is taken for a bare body.
    std::size_t bodyBegin = split.bodyBegin;
    if (split.bodyBegin == std::string::npos) {
        if (requestLine) problem("No blank line ends the headers");
        // With no blank line, a request line makes the whole text head, with a 0-byte body.
        // Without a request line, the whole text is body and the head checks are skipped.
        bodyBegin = requestLine ? request.size() : 0;
    }
    const bool hasHead = bodyBegin > 0;
    out.bodyBytes = request.size() - bodyBegin;

    if (hasHead) {
        // No blank line: the head runs to the end of the text.
        const std::size_t headEnd =
            split.headEnd == std::string::npos ? request.size() : split.headEnd;
        const std::vector<HeadLine> lines = SplitHeadLines(request, headEnd);
        int hosts = 0, lengths = 0;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::string_view line = lines[i].text;
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string_view name = line.substr(0, colon);
            if (SameName(name, "Host")) ++hosts;
            // While the client writes its own length, Content-Length lines are neither checked nor
            // counted, so no "appears N times" problem arises. Otherwise only the first one is
            // checked, and later ones are just counted.
            if (context.clientWritesLength || !SameName(name, "Content-Length") || ++lengths > 1)
                continue;
            const std::string_view raw = line.substr(colon + 1);
            const std::string_view value = Trim(raw);
            // At most 18 digits, so stoull cannot overflow: 10^18 − 1 is below 2^64. Signs, inner
            // spaces and an empty value count as not a number.
            const bool digits = !value.empty() && value.size() <= 18 &&
                                value.find_first_not_of("0123456789") == std::string_view::npos;
            if (!digits) {
                problem("Content-Length \"" + std::string(value) + "\" is not a number");
                continue;
            }
            out.declaredLength = std::stoull(std::string(value));
            if (out.declaredLength == out.bodyBytes) continue;
            problem("Content-Length " + std::string(value) + ", body " +
                    std::to_string(out.bodyBytes) + " bytes");
            out.lengthFixable = true;
            // The offset is the line start, plus the colon position, plus 1, plus the spaces Trim
            // skipped. "Content-Length:  12" at line start 20 gives 20 + 14 + 1 + 2 = 37.
            const std::size_t valueAt =
                lines[i].begin + colon + 1 + std::size_t(value.data() - raw.data());
            // Stored as a line and column so a pane can mark the value and FixContentLength can
            // find it again.
            const auto [lineNo, column] = LineAndColumn(request, valueAt);
            out.lengthLine = lineNo;
            out.lengthValueColumn = column;
            out.lengthValueSize = value.size();
        }
        if (hosts == 0) problem("No Host header");
        if (hosts > 1) problem("Host header appears " + std::to_string(hosts) + " times");
        if (lengths > 1) problem("Content-Length appears " + std::to_string(lengths) + " times");
    }

    // The body is parsed from bodyBegin whether or not there is a head.
    const std::string_view body = std::string_view(request).substr(bodyBegin);
    if (!OnlySpace(body)) {
        pugi::xml_document doc;
        // The declaration is kept as a node. The encoding is fixed to UTF-8 rather than detected
        // from the bytes.
        const pugi::xml_parse_result parsed =
            doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_declaration,
                            pugi::encoding_utf8);
        if (!parsed) {
            const std::size_t at = BackOverLineBreaks(body, std::size_t(parsed.offset));
            // The position is counted over the whole request, head included, and shown 1-based so
            // it matches the pane's lines.
            const auto [line, column] = LineAndColumn(request, bodyBegin + at);
            problem("XML error at line " + std::to_string(line + 1) + ", column " +
                    std::to_string(column + 1) + ": " + parsed.description());
        }
    }
    if (context.credentialsChanged) problem(kCredentialsChanged);
    if (context.clientWritesLength)
        if (std::string note = ClientLengthNote(request); !note.empty())
            out.notes.push_back(std::move(note));
    return out;
}

std::string RequestCheckLine(const std::string& request, const RequestCheckResult& result) {
    if (request.empty()) return {};
    // Notes follow "No problems found" when there are no problems, so a note never hides a clean
    // result.
    std::string line = result.problems.empty() ? kNoProblems : "";
    for (const auto* list : {&result.problems, &result.notes})
        for (const std::string& p : *list) {
            if (!line.empty()) line += "; ";
            line += p;
        }
    return line;
}

std::string FixContentLength(const std::string& request) {
    // Unless CheckRequest found one Content-Length whose value differs from the body size, the
    // text is returned as it is.
    const RequestCheckResult check = CheckRequest(request);
    if (!check.lengthFixable) return request;
    // The value's place, found again from its line and column.
    std::size_t at = 0;
    // Steps over lengthLine line ends the way LineAndColumn counts them: LF after any CRs, or a
    // lone CR. This leaves at on the first byte of the value's line.
    for (std::size_t line = 0; line < check.lengthLine; ++line) {
        at = request.find_first_of("\r\n", at);
        std::size_t j = at;
        while (j < request.size() && request[j] == '\r') ++j;
        at = (j < request.size() && request[j] == '\n') ? j + 1 : at + 1;
    }
    std::string fixed = request;
    // Only the digits are replaced; the body is untouched. "Content-Length: 5" with a 12-byte body
    // becomes "Content-Length: 12".
    fixed.replace(at + check.lengthValueColumn, check.lengthValueSize,
                  std::to_string(check.bodyBytes));
    return fixed;
}
