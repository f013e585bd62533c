// The judge on any reply: ParseReply, QueryXPath (with and without a bound prefix), Evaluate of
// every subject, CaptureValue, Matches and the JPEG walk. Nothing may crash or hang, a parsed
// body lies in the message or in its own decoded text, and messages stay bounded.
//
// Input: up to two 0xFF bytes cut it into an XPath expression, a regular expression and the
// message; with fewer, fixed ones are used.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "plan/Evaluate.h"

namespace {

// Splits at 0xFF into at most count pieces, without padding: "a\xFFb\xFFc\xFFd" with count 3 gives
// "a", "b", "c\xFFd", because once count pieces exist a 0xFF stays as text.
std::vector<std::string> Pieces(const std::uint8_t* data, std::size_t size, std::size_t count) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && out.size() < count)
            out.emplace_back();
        else
            out.back() += static_cast<char>(data[i]);
    }
    return out;
}

// Compares addresses rather than contents, so it tells whether part's characters lie inside
// whole's storage; an empty part always counts as inside.
bool Within(std::string_view part, std::string_view whole) {
    if (part.empty()) return true;
    auto begin = reinterpret_cast<std::uintptr_t>(whole.data());
    auto at = reinterpret_cast<std::uintptr_t>(part.data());
    return at >= begin && at + part.size() <= begin + whole.size();
}

void Check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> pieces = Pieces(data, size, 3);
    std::string xpath = "//d:model | //model";
    std::string regex = "<model>([^<]*)</model>";
    std::string message;
    // With two pieces (a single 0xFF), the message is the second piece and the first is dropped.
    if (pieces.size() == 3) {
        xpath = pieces[0];
        regex = pieces[1];
        message = pieces[2];
    } else {
        message = pieces.back();
    }
    const plan::Namespaces namespaces = {{"d", "http://www.diduvoz.example/ver10"}};
    const plan::Variables variables = {{"x", "//model"}};

    plan::ParsedReply parsed = plan::ParseReply(message);
    Check(parsed.headers.size() <= plan::kMaxHeaderFields);
    // A chunked reply's body must point into its own decoded text, and any other body must point
    // into the message.
    Check(parsed.chunked ? Within(parsed.body, parsed.decoded) : Within(parsed.body, message));
    Check(parsed.decoded.size() <= message.size());
    // The copy's body must still read the same bytes as the original's.
    plan::ParsedReply copy = parsed;
    Check(copy.body == parsed.body);

    plan::XPathResult bound = plan::QueryXPath(parsed.body, xpath, namespaces);
    plan::XPathResult plain = plan::QueryXPath(parsed.body, xpath, {});
    // A bound prefix may change which nodes match, but not whether the body is well-formed.
    Check(bound.wellFormed == plain.wellFormed);
    // For a node-set result, truth must equal whether any node was found.
    Check(!bound.nodeSet || bound.truth == (bound.nodes != 0));

    using plan::Compare;
    using plan::Subject;
    // Holds references to the strings declared below, so they must outlive the list.
    struct Line {
        Subject subject;
        const std::string& argument;
        Compare compare;
        const std::string& expected;
    };
    const std::string none;
    const std::string number = "200";
    const std::string header = "Content-Type";
    const std::vector<Line> lines = {
        {Subject::Status, none, Compare::Equal, number},
        {Subject::Header, header, Compare::Contains, regex},
        {Subject::Header, xpath, Compare::Exists, none},
        {Subject::Body, none, Compare::Matches, regex},
        {Subject::Body, none, Compare::Equal, xpath},
        {Subject::Xml, none, Compare::Exists, none},
        {Subject::XPath, xpath, Compare::Equal, regex},
        {Subject::XPath, xpath, Compare::GreaterEqual, number},
        {Subject::XPath, xpath, Compare::NotMatches, regex},
        {Subject::Count, xpath, Compare::Less, number},
        {Subject::Time, none, Compare::Less, regex},
    };
    // The reply time is the input size in milliseconds, so Time assertions see a different value
    // for each input length.
    const plan::ReplyView reply{message, std::chrono::milliseconds(size)};
    for (const Line& line : lines) {
        plan::Assertion a;
        a.text = "expect";
        a.subject = line.subject;
        a.argument = line.argument;
        a.compare = line.compare;
        a.expected = line.expected;
        plan::Outcome outcome = plan::Evaluate(a, reply, variables, namespaces);
        // An outcome passes exactly when it carries no message.
        Check(outcome.pass == outcome.message.empty());
        // The line, two shown values and a library's words: never the reply itself.
        Check(outcome.message.size() <= 4096 + 2 * (xpath.size() + regex.size()));
    }
    // A Body capture takes the regular expression and the others take the XPath; results are
    // discarded, so only crashes and hangs are tested.
    for (Subject subject : {Subject::Status, Subject::Header, Subject::Body, Subject::XPath}) {
        plan::Capture capture;
        capture.variable = "v";
        capture.subject = subject;
        capture.argument = subject == Subject::Body ? regex : xpath;
        (void)plan::CaptureValue(capture, reply, variables, namespaces);
    }
    for (bool smartEvent : {false, true}) {
        plan::PushedExpectation expectation;
        // "/{{x}}" names the variable x declared above.
        expectation.path = "/{{x}}";
        expectation.xpath = xpath;
        (void)plan::Matches(expectation, {message, smartEvent, {}}, variables, namespaces);
    }
    // The two JPEG checks must agree: a body is complete exactly when no fault is reported.
    Check(plan::IsCompleteJpeg(parsed.body) == !plan::JpegFault(parsed.body).has_value());
    return 0;
}
