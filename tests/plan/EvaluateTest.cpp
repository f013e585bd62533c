/*
 * Table-driven tests for the reply-checking layer. ParseReply splits a raw HTTP message into
 * status, fields and body. Evaluate judges one Assertion against a ReplyView, which is the raw
 * text plus the elapsed time. QueryXPath runs an expression with prefix bindings, and CaptureValue
 * takes a variable's value out of a reply. Evaluate and CaptureValue take their arguments in the
 * same order: what to check, the reply, the variables, then the namespaces. Local helpers build a
 * complete reply and an Assertion, so each case reads as plan text, a reply and the exact message
 * expected. A last table feeds deep, huge, entity-laden and invalid UTF-8 bodies and requires a
 * verdict with a message under 600 bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plan/Evaluate.h"

using plan::Compare;
using plan::Subject;

namespace {

// Reply body used by most cases. The root declares a default namespace, so an unprefixed //model
// can only match if plain names reach elements in that namespace. The name element holds an
// escaped ampersand and a character reference, so the expected 'cam & 1' appears only when both
// are resolved. The two Channel elements give count 2, and the first id attribute is '1'.
const char kDeviceInfo[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config xmlns=\"http://www.diduvoz.example/ver10\">\n"
    "  <deviceInfo><model>DV-IPC2041</model><channels>4</channels>"
    "<name>cam &amp; &#x31;</name></deviceInfo>\n"
    "  <Channel id=\"1\"/><Channel id=\"2\"/>\n"
    "</config>\n";

// Builds a complete reply whose Content-Length equals body.size(), so ParseReply cuts the body
// exactly. start replaces the status line. extra is placed before Content-Length and must carry
// its own CRLF, as the capture test's "X-Session: s-42\r\n" does.
std::string Reply(const std::string& body, const std::string& start = "HTTP/1.1 200 OK",
                  const std::string& extra = "") {
    return start + "\r\nContent-Type: application/xml\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Fills an Assertion field by field. text becomes the prefix of every failure message, so the
// cases compare against it. expected defaults to empty for Exists and NotExists.
plan::Assertion Expect(std::string text, Subject subject, std::string argument, Compare compare,
                       std::string expected = "") {
    plan::Assertion a;
    a.text = std::move(text);
    a.subject = subject;
    a.argument = std::move(argument);
    a.compare = compare;
    a.expected = std::move(expected);
    return a;
}

}  // namespace

// Each case gives a raw message and the status, the fields in order, the body and the chunked flag
// it should yield. Field values are trimmed, so "  two words " becomes "two words". A folded line
// is joined to the field above with one space. Content-Length 3 cuts "abcdef" to "abc". A request
// line, or a code that is not all digits, gives status 0.
TEST(ParseReply, ReadsStartLineFieldsAndBody) {
    struct Case {
        const char* name;
        std::string message;
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        bool chunked;
    };
    // In the decoded case the Transfer-Encoding list is matched without regard to case. "4;ext=1"
    // drops the extension and takes 4 bytes, "<a>x". Hex "A" takes 10 bytes, "</a>012345". The 0
    // chunk and the trailer end the body, giving "<a>x</a>012345". An oversized size, a chunk not
    // followed by CRLF, or a size that is not hex leaves the body raw with chunked false.
    const std::vector<Case> cases = {
        {"plain",
         "HTTP/1.1 404 Not Found\r\nA: 1\r\nB:  two words \r\n\r\nbody",
         404,
         {{"A", "1"}, {"B", "two words"}},
         "body",
         false},
        {"bare LF lines",
         "HTTP/1.0 200 OK\nX-Y: z\n\nbody\n",
         200,
         {{"X-Y", "z"}},
         "body\n",
         false},
        {"content length cuts the rest",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef",
         200,
         {{"Content-Length", "3"}},
         "abc",
         false},
        {"folded field joins the one above",
         "HTTP/1.1 200 OK\r\nA: one\r\n  two\r\n\r\n",
         200,
         {{"A", "one two"}},
         "",
         false},
        {"no end of header: no body", "HTTP/1.1 200 OK\r\nA: 1\r\n", 200, {{"A", "1"}}, "", false},
        {"pushed request has no status",
         "POST /SendAlarm HTTP/1.1\r\nA: 1\r\n\r\n<x/>",
         0,
         {{"A", "1"}},
         "<x/>",
         false},
        {"bad status code", "HTTP/1.1 2x0 OK\r\n\r\n", 0, {}, "", false},
        {"chunked body decoded",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n"
         "4;ext=1\r\n<a>x\r\nA\r\n</a>012345\r\n0\r\nTrailer: t\r\n\r\n",
         200,
         {{"Transfer-Encoding", "gzip, Chunked"}},
         "<a>x</a>012345",
         true},
        {"chunk longer than the message stays raw",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\nab\r\n0\r\n\r\n",
         200,
         {{"Transfer-Encoding", "chunked"}},
         "FFFFFFFFFFFFFFFF\r\nab\r\n0\r\n\r\n",
         false},
        {"chunk without its line end stays raw",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc0\r\n\r\n",
         200,
         {{"Transfer-Encoding", "chunked"}},
         "2\r\nabc0\r\n\r\n",
         false},
        {"missing size stays raw",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         200,
         {{"Transfer-Encoding", "chunked"}},
         "zz\r\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // body is compared through std::string because it may view either the message or the
        // reply's decoded buffer.
        plan::ParsedReply r = plan::ParseReply(c.message);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.headers, c.headers);
        EXPECT_EQ(std::string(r.body), c.body);
        EXPECT_EQ(r.chunked, c.chunked);
    }
}

// A chunked reply's body views its own decoded string. The data() check shows that the
// copy-constructed, move-constructed and copy-assigned replies each point at their own buffer, not
// the source's.
TEST(ParseReply, CopiesAndMovesKeepTheirOwnDecodedBody) {
    const std::string message =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n";
    plan::ParsedReply original = plan::ParseReply(message);
    plan::ParsedReply copy = original;
    plan::ParsedReply moved = std::move(original);
    plan::ParsedReply assigned;
    assigned = copy;
    for (const plan::ParsedReply* r : {&copy, &moved, &assigned}) {
        EXPECT_EQ(r->body, "ok");
        EXPECT_EQ(r->body.data(), r->decoded.data());
    }
}

TEST(ParseReply, BoundsTheFieldsItKeeps) {
    std::string many = "HTTP/1.1 200 OK\r\n";
    // 5000 distinct fields; only kMaxHeaderFields are kept, and the body after the blank line is
    // still found.
    for (int i = 0; i < 5000; ++i) many += "F" + std::to_string(i) + ": v\r\n";
    many += "\r\nafter";
    plan::ParsedReply r = plan::ParseReply(many);
    EXPECT_EQ(r.headers.size(), plan::kMaxHeaderFields);
    EXPECT_EQ(r.body, "after");

    // A single 100 KiB field value leaves no fields kept at all, including the later Late field,
    // yet the body is still returned.
    std::string wide =
        "HTTP/1.1 200 OK\r\nBig: " + std::string(100 * 1024, 'x') + "\r\nLate: 1\r\n\r\nafter";
    r = plan::ParseReply(wide);
    EXPECT_TRUE(r.headers.empty());
    EXPECT_EQ(r.body, "after");
}

// Each case pairs an assertion with a reply, an elapsed time in ms and the whole failure message;
// an empty message means the case must pass. Header names match without regard to case. A failing
// NotExists shows the value found. A regex that does not compile reports its offset and the
// reason.
TEST(Evaluate, JudgesEverySubjectWithMessagesNamingTheLineAndWhatCame) {
    struct Case {
        plan::Assertion assertion;
        std::string reply;
        long elapsedMs;
        std::string failure;  // empty: passes
    };
    // notFound carries status 404 with body "<error/>". broken closes its tags out of order on its
    // third body line, which is where the XML parser's message points.
    const std::string ok = Reply(kDeviceInfo);
    const std::string notFound = Reply("<error/>", "HTTP/1.1 404 Not Found");
    const std::string broken = Reply("<a>\n<b>\n</a>\n");
    // XPath == and != compare as numbers when both sides parse as numbers. '4' == '4.0' passes,
    // while '4' != '04' fails because both are 4. Ordering operators name any side that is not a
    // number. A NotExists on a node set reports the node count and the first node's text, which is
    // empty for Channel. For time, 712 ms fails < 500 and 499 passes.
    const std::vector<Case> cases = {
        {Expect("expect status == 200", Subject::Status, "", Compare::Equal, "200"), ok, 0, ""},
        {Expect("expect status == 200", Subject::Status, "", Compare::Equal, "200"), notFound, 0,
         "expect status == 200: got 404"},
        {Expect("expect status < 300", Subject::Status, "", Compare::Less, "300"), notFound, 0,
         "expect status < 300: got 404"},
        {Expect("expect status != 404", Subject::Status, "", Compare::NotEqual, "404"), ok, 0, ""},
        {Expect("expect status >= ok", Subject::Status, "", Compare::GreaterEqual, "ok"), ok, 0,
         "expect status >= ok: the expected value 'ok' is not a number"},
        {Expect("expect status == 200", Subject::Status, "", Compare::Equal, "200"), "garbage", 0,
         "expect status == 200: the reply has no status line"},
        {Expect("expect header Content-Type contains xml", Subject::Header, "content-type",
                Compare::Contains, "xml"),
         ok, 0, ""},
        {Expect("expect header Content-Type == text/plain", Subject::Header, "Content-Type",
                Compare::Equal, "text/plain"),
         ok, 0, "expect header Content-Type == text/plain: got 'application/xml'"},
        {Expect("expect header X-Id exists", Subject::Header, "X-Id", Compare::Exists), ok, 0,
         "expect header X-Id exists: the reply has no header 'X-Id'"},
        {Expect("expect header X-Id not-exists", Subject::Header, "X-Id", Compare::NotExists), ok,
         0, ""},
        {Expect("expect header Content-Type not-exists", Subject::Header, "Content-Type",
                Compare::NotExists),
         ok, 0, "expect header Content-Type not-exists: got 'application/xml'"},
        {Expect("expect body contains DV-IPC2041", Subject::Body, "", Compare::Contains,
                "DV-IPC2041"),
         ok, 0, ""},
        {Expect("expect body not-contains error", Subject::Body, "", Compare::NotContains, "error"),
         notFound, 0, "expect body not-contains error: got '<error/>'"},
        {Expect("expect body matches <model>DV-\\w+</model>", Subject::Body, "", Compare::Matches,
                "<model>DV-\\w+</model>"),
         ok, 0, ""},
        {Expect("expect body not-matches DV-IPC\\d+", Subject::Body, "", Compare::NotMatches,
                "DV-IPC\\d+"),
         Reply("DV-IPC7"), 0, "expect body not-matches DV-IPC\\d+: got 'DV-IPC7'"},
        {Expect("expect body matches ([a", Subject::Body, "", Compare::Matches, "([a"), ok, 0,
         "expect body matches ([a: the regular expression does not compile at offset 3: "
         "missing terminating ] for character class"},
        {Expect("expect body == <error/>", Subject::Body, "", Compare::Equal, "<error/>"), notFound,
         0, ""},
        {Expect("expect xml", Subject::Xml, "", Compare::Exists), ok, 0, ""},
        {Expect("expect xml", Subject::Xml, "", Compare::Exists), broken, 0,
         "expect xml: the body is not well-formed XML (line 3: Start-end tags mismatch)"},
        {Expect("expect xml", Subject::Xml, "", Compare::Exists), Reply(""), 0,
         "expect xml: the body is not well-formed XML (no root element)"},
        {Expect("expect xml", Subject::Xml, "", Compare::Exists), Reply("<a/><b/>"), 0,
         "expect xml: the body is not well-formed XML (more than one root element)"},
        {Expect("expect xml", Subject::Xml, "", Compare::Exists), Reply("<a/>tail"), 0,
         "expect xml: the body is not well-formed XML (text outside the root element)"},
        {Expect("expect xpath //model == DV-IPC2040", Subject::XPath, "//model", Compare::Equal,
                "DV-IPC2040"),
         ok, 0, "expect xpath //model == DV-IPC2040: got 'DV-IPC2041'"},
        {Expect("expect xpath //name == cam & 1", Subject::XPath, "//name", Compare::Equal,
                "cam & 1"),
         ok, 0, ""},
        {Expect("expect xpath //deviceInfo contains 2041", Subject::XPath, "//deviceInfo",
                Compare::Contains, "2041"),
         ok, 0, ""},
        {Expect("expect xpath //channels == 4.0", Subject::XPath, "//channels", Compare::Equal,
                "4.0"),
         ok, 0, ""},
        {Expect("expect xpath //channels != 04", Subject::XPath, "//channels", Compare::NotEqual,
                "04"),
         ok, 0, "expect xpath //channels != 04: got '4'"},
        {Expect("expect xpath //channels > 3", Subject::XPath, "//channels", Compare::Greater, "3"),
         ok, 0, ""},
        {Expect("expect xpath //model > 3", Subject::XPath, "//model", Compare::Greater, "3"), ok,
         0, "expect xpath //model > 3: 'DV-IPC2041' is not a number"},
        {Expect("expect xpath //Channel/@id == 1", Subject::XPath, "//Channel/@id", Compare::Equal,
                "1"),
         ok, 0, ""},
        {Expect("expect xpath count(//Channel) == 2", Subject::XPath, "count(//Channel)",
                Compare::Equal, "2"),
         ok, 0, ""},
        {Expect("expect xpath //serial exists", Subject::XPath, "//serial", Compare::Exists), ok, 0,
         "expect xpath //serial exists: selects nothing"},
        {Expect("expect xpath //serial not-exists", Subject::XPath, "//serial", Compare::NotExists),
         ok, 0, ""},
        {Expect("expect xpath //Channel not-exists", Subject::XPath, "//Channel",
                Compare::NotExists),
         ok, 0, "expect xpath //Channel not-exists: selects 2 nodes, the first ''"},
        {Expect("expect xpath //serial == 1", Subject::XPath, "//serial", Compare::Equal, "1"), ok,
         0, "expect xpath //serial == 1: selects nothing"},
        {Expect("expect xpath //model[ == 1", Subject::XPath, "//model[", Compare::Equal, "1"), ok,
         0,
         "expect xpath //model[ == 1: the XPath does not compile at offset 8: "
         "Unrecognized node test"},
        {Expect("expect xpath //model == 1", Subject::XPath, "//model", Compare::Equal, "1"),
         broken, 0,
         "expect xpath //model == 1: the body is not well-formed XML (line 3: Start-end tags "
         "mismatch)"},
        {Expect("expect count //Channel == 2", Subject::Count, "//Channel", Compare::Equal, "2"),
         ok, 0, ""},
        {Expect("expect count //Channel >= 3", Subject::Count, "//Channel", Compare::GreaterEqual,
                "3"),
         ok, 0, "expect count //Channel >= 3: got 2"},
        {Expect("expect count string(//model) == 1", Subject::Count, "string(//model)",
                Compare::Equal, "1"),
         ok, 0,
         "expect count string(//model) == 1: the XPath gives 'DV-IPC2041', not nodes to count"},
        {Expect("expect time < 500 ms", Subject::Time, "", Compare::Less, "500"), ok, 712,
         "expect time < 500 ms: took 712 ms"},
        {Expect("expect time < 500 ms", Subject::Time, "", Compare::Less, "500"), ok, 499, ""},
        {Expect("expect xpath {{field}} == {{model}}", Subject::XPath, "{{field}}", Compare::Equal,
                "{{model}}"),
         ok, 0, ""},
    };
    // {{field}} expands to //model and {{model}} to the model text, so the last case passes only
    // if both the argument and the expected value are expanded before judging.
    const plan::Variables variables = {{"field", "//model"}, {"model", "DV-IPC2041"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assertion.text);
        plan::ReplyView reply{c.reply, std::chrono::milliseconds(c.elapsedMs)};
        // The empty last argument means no prefixes are bound for these cases.
        plan::Outcome outcome = plan::Evaluate(c.assertion, reply, variables, {});
        EXPECT_EQ(outcome.pass, c.failure.empty());
        EXPECT_EQ(outcome.message, c.failure);
    }
}

// A variable absent from the map fails the assertion rather than being kept or emptied. The rfind
// at 0 checks that the message begins with the assertion text and a colon, and the find checks
// that the name is given.
TEST(Evaluate, AnUnknownVariableFailsNamingIt) {
    auto a =
        Expect("expect xpath //{{what}} exists", Subject::XPath, "//{{what}}", Compare::Exists);
    plan::Outcome outcome =
        plan::Evaluate(a, {Reply(kDeviceInfo), std::chrono::milliseconds(0)}, {}, {});
    EXPECT_FALSE(outcome.pass);
    EXPECT_EQ(outcome.message.rfind("expect xpath //{{what}} exists: ", 0), 0u) << outcome.message;
    EXPECT_NE(outcome.message.find("what"), std::string::npos);
}

// Shown values escape control bytes and invalid bytes as uppercase \xNN, and CR and LF as \r and
// \n, while a valid two-byte UTF-8 sequence passes through. The cut keeps 200 source bytes: 10
// from the mixed prefix plus 190 z. It then adds "'..." and the total size, 10 + 1000 = 1010.
TEST(Evaluate, ShownValuesAreCutAndEscaped) {
    std::string body = "\x01line\r\n\xff\xc3\xa9";
    body += std::string(1000, 'z');
    auto a = Expect("expect body == x", Subject::Body, "", Compare::Equal, "x");
    plan::Outcome outcome = plan::Evaluate(a, {Reply(body), std::chrono::milliseconds(0)}, {}, {});
    EXPECT_EQ(outcome.message, "expect body == x: got '\\x01line\\r\\n\\xFF\xc3\xa9" +
                                   std::string(200 - 10, 'z') + "'... (1010 bytes)");
}

// Each case gives XML, an expression, prefix bindings and the expected string value, where nullopt
// means nothing is selected. Unprefixed names reach the default namespace. A bound prefix matches
// by URI whatever prefix the document wrote, and a written prefix with no binding matches
// literally. An inner xmlns redeclaration moves the first deviceName out of the bound URI.
// Prefix-like text inside a string literal, and an axis name before '::', are not treated as
// prefixes.
TEST(QueryXPath, NamespacesMatchAsWrittenOrByABoundPrefix) {
    const std::string u = "http://www.diduvoz.example/ver10";
    const std::string other = "urn:other";
    const std::string defaultNs = "<config xmlns=\"" + u +
                                  "\"><deviceName>cam</deviceName><x:a xmlns:x=\"" + u +
                                  "\" x:id=\"7\"/></config>";
    const std::string prefixed =
        "<tt:config xmlns:tt=\"" + u + "\"><tt:Name>n</tt:Name></tt:config>";
    const std::string nested = "<r xmlns=\"" + u + "\"><a xmlns=\"" + other +
                               "\"><deviceName>no</deviceName></a><deviceName>yes</deviceName></r>";
    const std::string literal = "<r xmlns=\"" + u + "\"><deviceName>d:x</deviceName></r>";
    struct Case {
        const char* name;
        std::string xml;
        std::string expression;
        plan::Namespaces namespaces;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases = {
        {"default namespace needs no prefix", defaultNs, "//deviceName", {}, "cam"},
        {"bound prefix selects the default namespace",
         defaultNs,
         "//d:deviceName",
         {{"d", u}},
         "cam"},
        {"bound prefix selects a written prefix too", defaultNs, "//d:a/@d:id", {{"d", u}}, "7"},
        {"prefix bound to another namespace selects nothing",
         defaultNs,
         "//d:deviceName",
         {{"d", other}},
         std::nullopt},
        {"written prefix matches as written", prefixed, "//tt:Name", {}, "n"},
        {"bound prefix renames a written one", prefixed, "//d:Name", {{"d", u}}, "n"},
        {"written prefix that means another namespace is not the bound one",
         prefixed,
         "//tt:Name",
         {{"tt", other}},
         std::nullopt},
        {"inner redeclaration is honoured", nested, "//d:deviceName", {{"d", u}}, "yes"},
        {"a prefix inside a literal is not a use",
         literal,
         "string(//deviceName[. = 'd:x'])",
         {{"d", u}},
         "d:x"},
        {"an axis is not a prefix", literal, "string(//child::deviceName)", {{"child", u}}, "d:x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plan::XPathResult r = plan::QueryXPath(c.xml, c.expression, c.namespaces);
        // Assertions stop a case whose XML did not parse or whose expression failed, before its
        // value is compared. The streamed *r.error is evaluated only when the check fails, that
        // is, when error holds a value.
        ASSERT_TRUE(r.wellFormed);
        ASSERT_FALSE(r.error) << *r.error;
        EXPECT_EQ(r.value, c.value);
    }
}

// Every error begins "capture v:" with the variable name. A body regex yields its first group when
// one matched, and the whole match otherwise, so "(serial)?DV" gives "DV". Header lookup ignores
// case. An XPath on a body that does not parse reports the parser's line.
TEST(CaptureValue, TakesTheValueOrSaysWhyNot) {
    struct Case {
        plan::Subject subject;
        std::string argument;
        std::string reply;
        std::optional<std::string> value;
        std::string error;
    };
    // extra adds an X-Session field before Content-Length, for the header captures.
    const std::string ok = Reply(kDeviceInfo, "HTTP/1.1 200 OK", "X-Session: s-42\r\n");
    const std::vector<Case> cases = {
        {Subject::Status, "", ok, "200", ""},
        {Subject::Header, "x-session", ok, "s-42", ""},
        {Subject::Header, "X-None", ok, std::nullopt,
         "capture v: the reply has no header 'X-None'"},
        {Subject::Body, "<model>([^<]*)</model>", ok, "DV-IPC2041", ""},
        {Subject::Body, "DV-\\w+", ok, "DV-IPC2041", ""},
        {Subject::Body, "(serial)?DV", ok, "DV", ""},
        {Subject::Body, "<serial>", ok, std::nullopt,
         "capture v: the body does not match <serial>"},
        {Subject::XPath, "//Channel[2]/@id", ok, "2", ""},
        {Subject::XPath, "//Model", ok, std::nullopt, "capture v: //Model selects nothing"},
        {Subject::XPath, "//model", Reply("<a>"), std::nullopt,
         "capture v: the body is not well-formed XML (line 1: Start-end tags mismatch)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        plan::Capture capture;
        capture.variable = "v";
        capture.subject = c.subject;
        capture.argument = c.argument;
        auto r = plan::CaptureValue(capture, {c.reply, std::chrono::milliseconds(0)}, {}, {});
        // The result type offers ok(), value() and error(). Streaming whichever is present shows
        // the unexpected value or error when the ok state is wrong.
        ASSERT_EQ(r.ok(), c.value.has_value()) << (r.ok() ? r.value() : r.error());
        if (r.ok()) {
            EXPECT_EQ(r.value(), *c.value);
        } else {
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

// What a device can send must end in a verdict, never a crash, a hang or a blown-up document.
TEST(EvaluateHostile, BoundedAndNotCrashing) {
    // 100000 nested a elements around the text "x". The cases require well-formedness, a count of
    // 100000, the text of /a, and 100001 once a namespaced a wraps it.
    const std::string deep = [] {
        std::string xml;
        for (int i = 0; i < 100000; ++i) xml += "<a>";
        xml += "x";
        for (int i = 0; i < 100000; ++i) xml += "</a>";
        return xml;
    }();
    // About 8 MiB of padding. XPath and regex must still succeed, and a failed Contains shows only
    // the body's start.
    const std::string huge =
        "<r><model>big</model><pad>" + std::string(8 * 1024 * 1024, 'p') + "</pad></r>";
    // A DOCTYPE with nested internal entities and an external SYSTEM entity. The case expects
    // /lolz to read back "&lol9;&xxe;" literally while the predefined &lt; becomes '<', so
    // declared entities are neither expanded nor fetched.
    const std::string laughs =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n"
        "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
        "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
        "<!ENTITY lol9 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
        "<!ENTITY xxe SYSTEM \"file:///etc/passwd\">\n]>\n<lolz>&lol9;&xxe;&lt;</lolz>";
    // Invalid bytes inside model: '.*' cannot cross them, so Matches fails and shows the bytes
    // escaped. A pattern over the valid parts still matches, and XPath still reads the element's
    // text.
    const std::string invalidUtf8 = "<r><model>\xff\xfe\xc3(</model></r>";
    // 5000 nested parentheses around 1; compilation is expected to refuse it with an offset.
    const std::string deepQuery = std::string(5000, '(') + "1" + std::string(5000, ')');
    struct Case {
        const char* name;
        std::string body;
        plan::Assertion assertion;
        bool pass;
        std::string failure;  // the start of the message when it fails
    };
    // The backtracking case's body is "<r>" plus 40 a, '!' and "</r>", which is 3 + 40 + 1 + 4 =
    // 48 bytes, the size the message reports. The 30000-byte case fails because \w*[^\w] rescans
    // from each start. Only message prefixes are fixed, since the text after 'gave up' is not
    // pinned down.
    const std::vector<Case> cases = {
        {"deep nesting: well formed", deep, Expect("x", Subject::Xml, "", Compare::Exists), true,
         ""},
        {"deep nesting: counted", deep,
         Expect("x", Subject::Count, "//a", Compare::Equal, "100000"), true, ""},
        {"deep nesting: text", deep, Expect("x", Subject::XPath, "/a", Compare::Equal, "x"), true,
         ""},
        {"deep nesting: renamed", "<a xmlns=\"u\">" + deep + "</a>",
         Expect("x", Subject::Count, "//n:a", Compare::Equal, "100001"), true, ""},
        {"huge body: xpath", huge, Expect("x", Subject::XPath, "//model", Compare::Equal, "big"),
         true, ""},
        {"huge body: regex", huge,
         Expect("x", Subject::Body, "", Compare::Matches, "<pad>p+</pad>"), true, ""},
        {"huge body: shown cut", huge, Expect("x", Subject::Body, "", Compare::Contains, "absent"),
         false, "x: got '<r><model>big</model><pad>ppp"},
        {"entities of a DOCTYPE are not expanded", laughs,
         Expect("x", Subject::XPath, "/lolz", Compare::Equal, "&lol9;&xxe;<"), true, ""},
        {"invalid UTF-8: regex still runs", invalidUtf8,
         Expect("x", Subject::Body, "", Compare::Matches, "<model>.*</model>"), false,
         "x: got '<r><model>\\xFF\\xFE\\xC3(</model></r>'"},
        {"invalid UTF-8: valid parts match", invalidUtf8,
         Expect("x", Subject::Body, "", Compare::Matches, "model>$|\\(</model"), true, ""},
        {"invalid UTF-8: xpath", invalidUtf8,
         Expect("x", Subject::XPath, "//model", Compare::Contains, "("), true, ""},
        {"catastrophic regex hits its limit", "<r>" + std::string(40, 'a') + "!</r>",
         Expect("x", Subject::Body, "", Compare::Matches, "^<r>(a|aa)+$"), false,
         "x: the regular expression gave up on 48 bytes: "},
        {"a scan from every start is bounded", std::string(30000, 'a'),
         Expect("x", Subject::Body, "", Compare::Matches, "\\w*[^\\w]"), false,
         "x: the regular expression gave up on 30000 bytes: "},
        {"deeply nested XPath is refused", "<r/>",
         Expect("x", Subject::XPath, deepQuery, Compare::Equal, "1"), false,
         "x: the XPath does not compile at offset "},
    };
    // Binds n to the URI u that wraps the deep document, so //n:a counts the wrapper as well.
    const plan::Namespaces ns = {{"n", "u"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plan::Outcome outcome =
            plan::Evaluate(c.assertion, {Reply(c.body), std::chrono::milliseconds(0)}, {}, ns);
        EXPECT_EQ(outcome.pass, c.pass) << outcome.message;
        // A case with an empty failure prefix accepts any message; every message must still stay
        // under 600 bytes.
        EXPECT_EQ(outcome.message.substr(0, c.failure.size()), c.failure);
        EXPECT_LT(outcome.message.size(), 600u);
    }
}
