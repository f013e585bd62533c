/*
 * Tests for the checker that inspects a request text before it is sent. CheckRequest reads the
 * text in order (request line, header block, Content-Length against the body's byte count, Host,
 * then the body as XML) and lists one sentence per problem in that reading order. RequestCheckLine
 * joins those sentences into the single line that is shown. A RequestCheckContext changes what is
 * judged: when the client writes its own length, the typed length is no longer a problem and the
 * length actually sent is stated instead. FixContentLength rewrites only the length value, and
 * RequestBody returns the text after the first blank line.
 */
#include <gtest/gtest.h>

#include "shortconn/RequestCheck.h"

namespace {

// The header block is left open so that WithLength can append any Content-Length value and then
// the blank line.
const std::string kHead = "POST /SetImageConfig HTTP/1.1\r\nHost: 10.1.2.3\r\n";
const std::string kBody = "<config><name>day</name></config>";

// The length is a separate argument, not taken from the body, so that rows can build stale
// lengths. WithLength(33) on kBody gives a request that checks clean.
std::string WithLength(std::size_t length, const std::string& body = kBody) {
    return kHead + "Content-Length: " + std::to_string(length) + "\r\n\r\n" + body;
}

struct CheckRow {
    const char* name;
    std::string request;
    std::vector<std::string> problems;
};

TEST(RequestCheck, ProblemsOfEachKind) {
    // kBody is 33 bytes long, so this is "29". The "stale length" row expects "Content-Length 29,
    // body 33 bytes".
    const std::string stale = std::to_string(kBody.size() - 4);
    const CheckRow rows[] = {
        {"a sound request", WithLength(kBody.size()), {}},
        {"no body, no length", "POST /GetDeviceInfo HTTP/1.1\r\nHost: a\r\n\r\n", {}},
        {"header names in any case",
         "POST /x HTTP/1.1\r\nhost: a\r\ncontent-length: 3\r\n\r\n<a/>",
         {"Content-Length 3, body 4 bytes"}},
        {"stale length",
         WithLength(kBody.size() - 4),
         {"Content-Length " + stale + ", body " + std::to_string(kBody.size()) + " bytes"}},
        {"length not a number",
         kHead + "Content-Length: 4x\r\n\r\n<a/>",
         {"Content-Length \"4x\" is not a number"}},
        {"length twice",
         kHead + "Content-Length: 4\r\nContent-Length: 4\r\n\r\n<a/>",
         {"Content-Length appears 2 times"}},
        {"no host", "POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\n<a/>", {"No Host header"}},
        {"host twice",
         kHead + "Host: b\r\nContent-Length: 4\r\n\r\n<a/>",
         {"Host header appears 2 times"}},
        {"a path named like a header does not count as Host",
         "POST /Host: HTTP/1.1\r\n\r\n",
         {"No Host header"}},
        {"request line without version",
         "POST /x\r\nHost: a\r\n\r\n",
         {"The request line does not parse"}},
        {"request line with two spaces",
         "POST  /x HTTP/1.1\r\nHost: a\r\n\r\n",
         {"The request line does not parse"}},
        {"no blank line after the headers",
         "POST /x HTTP/1.1\r\nHost: a\r\n",
         {"No blank line ends the headers"}},
        {"mismatched end tag, line counted from the top",
         WithLength(23, "<a>\r\n  <b>x</c>\r\n</a>\r\n"),
         {"XML error at line 6, column 9: Start-end tags mismatch"}},
        // The parser finds these faults only at the next token, a line or more further on.
        {"start tag left open: at its own line's end",
         WithLength(15, "<a>\r\n<b\r\n</a>\r\n"),
         {"XML error at line 6, column 3: Error parsing start element tag"}},
        {"end tag left open: at its own line's end",
         WithLength(20, "<a>\r\n<b>x</b\r\n</a>\r\n"),
         {"XML error at line 6, column 8: Error parsing end element tag"}},
        {"root left open at the end of the text: at the last line's end",
         WithLength(11, "<a>\r\n<b/>\r\n"),
         {"XML error at line 6, column 5: Start-end tags mismatch"}},
        {"CR CR LF counts as one line break",
         "POST /x HTTP/1.1\r\r\nHost: a\r\r\n\r\n<a>\r\r\n<b></a>",
         {"XML error at line 5, column 6: Start-end tags mismatch"}},
        {"bare body is checked as XML",
         "<a><b></a>",
         {"The request line does not parse",
          "XML error at line 1, column 9: Start-end tags mismatch"}},
        {"only spaces after the blank line are not XML", kHead + "\r\n  \r\n", {}},
        {"several problems in reading order",
         "GET /x HTTP/1\r\nContent-Length: 9\r\n\r\n<a>",
         {"The request line does not parse", "Content-Length 9, body 3 bytes", "No Host header",
          "XML error at line 4, column 3: Start-end tags mismatch"}},
    };
    // The whole list is compared, so both the wording and the order of the problems are checked.
    for (const CheckRow& row : rows) {
        const RequestCheckResult result = CheckRequest(row.request);
        EXPECT_EQ(result.problems, row.problems) << row.name;
    }
}

// Three cases: empty text gives an empty line, a clean request gives "No problems found", and
// otherwise the problems are joined with "; ".
TEST(RequestCheck, LineSaysFineOrJoinsProblems) {
    EXPECT_EQ(RequestCheckLine("", CheckRequest("")), "");
    const std::string fine = WithLength(kBody.size());
    EXPECT_EQ(RequestCheckLine(fine, CheckRequest(fine)), "No problems found");
    const std::string bad = "POST /x HTTP/1.1\r\n\r\n<a>";
    EXPECT_EQ(RequestCheckLine(bad, CheckRequest(bad)),
              "No Host header; XML error at line 3, column 3: Start-end tags mismatch");
}

// The context is filled from the rows as {clientWritesLength, second flag}. Rows with the second
// flag set expect the changed-credentials sentence.
struct ContextRow {
    const char* name;
    std::string request;
    RequestCheckContext context;
    std::string line;
};

TEST(RequestCheck, SaysHowTheShortExchangeSendsThePane) {
    const std::string changed =
        "The user name or password changed after the interface was clicked: this request sends "
        "the old ones; click the interface to use the new ones";
    // The sent length is the body plus the 4 bytes of CR LF CR LF, so 33 + 4 = 37 for kBody. In
    // the row without a blank line, the whole 25-byte text counts as the body, which gives 29.
    const std::string n = std::to_string(kBody.size());
    const std::string sent =
        "The client sends its own Content-Length: " + std::to_string(kBody.size() + 4) + " (" + n +
        " body bytes and CR LF CR LF)";
    const ContextRow rows[] = {
        {"long kind: a stale length is a problem",
         WithLength(403),
         {},
         "Content-Length 403, body " + n + " bytes"},
        {"short kind: the pane's length is not, the sent one is said",
         WithLength(403),
         {true, false},
         "No problems found; " + sent},
        {"short kind: a length that is no number or twice does not matter either",
         kHead + "Content-Length: x\r\nContent-Length: 9\r\n\r\n" + kBody,
         {true, false},
         "No problems found; " + sent},
        {"short kind without a blank line: the whole text is the body",
         "POST /x HTTP/1.1\r\nHost: a",
         {true, false},
         "No blank line ends the headers; The client sends its own Content-Length: 29 (25 body "
         "bytes and CR LF CR LF)"},
        {"short kind without a request line: nothing goes out, nothing said",
         kBody,
         {true, false},
         "The request line does not parse"},
        {"changed credentials come after the request's own problems",
         "POST /x HTTP/1.1\r\n\r\n",
         {true, true},
         "No Host header; " + changed +
             "; The client sends its own Content-Length: 4 (0 body "
             "bytes and CR LF CR LF)"},
    };
    for (const ContextRow& row : rows) {
        const RequestCheckResult result = CheckRequest(row.request, row.context);
        EXPECT_EQ(RequestCheckLine(row.request, result), row.line) << row.name;
        // In every row here, lengthFixable holds exactly when the client leaves the typed length
        // alone and some problem was found.
        EXPECT_EQ(result.lengthFixable, !row.context.clientWritesLength && !result.problems.empty())
            << row.name;
    }
}

struct FixRow {
    const char* name;
    std::string request;
    std::string fixed;
};

TEST(RequestCheck, FixRewritesOnlyTheLengthValue) {
    const std::string body = "<a>\r\n\xC4\xE3</a>\r\n";  // two local-set bytes of one character
    const std::string n = std::to_string(body.size());
    // Each row checks that only the value's digits change: the surrounding spaces, the other
    // lines, any second Content-Length and each line-end form stay byte for byte. The fixed value
    // counts bytes, so the two-byte character adds 2 to n.
    const FixRow rows[] = {
        {"stale value", kHead + "Content-Length: 3\r\n\r\n" + body,
         kHead + "Content-Length: " + n + "\r\n\r\n" + body},
        {"spaces around the value are kept", kHead + "Content-Length:   123  \r\n\r\n" + body,
         kHead + "Content-Length:   " + n + "  \r\n\r\n" + body},
        {"only the first of two values",
         kHead + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n" + body,
         kHead + "Content-Length: " + n + "\r\nContent-Length: 2\r\n\r\n" + body},
        {"line ends of every kind are kept",
         "POST /x HTTP/1.1\r\r\nHost: a\rContent-Length: 0\n\n" + body,
         "POST /x HTTP/1.1\r\r\nHost: a\rContent-Length: " + n + "\n\n" + body},
        {"a right length is left alone", kHead + "Content-Length: " + n + "\r\n\r\n" + body,
         kHead + "Content-Length: " + n + "\r\n\r\n" + body},
        {"a value that is no number is left alone", kHead + "Content-Length: x\r\n\r\n" + body,
         kHead + "Content-Length: x\r\n\r\n" + body},
    };
    for (const FixRow& row : rows) {
        EXPECT_EQ(FixContentLength(row.request), row.fixed) << row.name;
        // After the rewrite, the checker must see nothing left to fix. This includes the "x" row,
        // whose value is not a number and so is never offered a fix.
        EXPECT_FALSE(CheckRequest(FixContentLength(row.request)).lengthFixable) << row.name;
    }
}

// The blank line may be CR LF or bare LF. With no blank line, the body is empty, unless there is
// no request line at all, in which case the whole text is the body, inner blank lines included.
TEST(RequestCheck, BodyIsWhatFollowsTheBlankLine) {
    EXPECT_EQ(RequestBody(WithLength(1)), kBody);
    EXPECT_EQ(RequestBody("POST /x HTTP/1.1\nHost: a\n\n<a/>\r\n"), "<a/>\r\n");
    EXPECT_EQ(RequestBody("POST /x HTTP/1.1\r\nHost: a\r\n"), "");
    EXPECT_EQ(RequestBody("<a/>\r\n\r\n<b/>"), "<a/>\r\n\r\n<b/>");  // no request line: all body
}

}  // namespace
