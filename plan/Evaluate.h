#pragma once
// Judging a reply or the pushed messages against a step's expectations. Pure functions: the
// runner hands over what arrived; nothing here touches a socket or a clock.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"
#include "plan/Plan.h"
#include "plan/Variables.h"

namespace plan {

// A reply as it came: the whole HTTP message (start line, header, body).
struct ReplyView {
    std::string_view message;
    std::chrono::milliseconds elapsed{0};
};

// The parts of a reply that assertions read; bounded: a header of more fields than a reply can
// sensibly hold is cut (the rest is body-less noise to a check).
struct ParsedReply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string_view body;  // into the message given; de-chunked bodies live in `decoded`
    std::string decoded;    // a chunked body made whole; body points into it then
};
ParsedReply ParseReply(std::string_view message);

struct Outcome {
    bool pass = false;
    // Why it failed, naming what was expected and what came:
    // "expect status == 200: got 404"; empty when it passed.
    std::string message;
};

using Namespaces = std::vector<std::pair<std::string, std::string>>;

// variables expand the assertion's argument and operand first (an unknown one fails it).
Outcome Evaluate(const Assertion& assertion, const ReplyView& reply, const Variables& variables,
                 const Namespaces& namespaces);

// The captured value, or why nothing could be taken ("capture model: //Model selects nothing").
Result<std::string, std::string> CaptureValue(const Capture& capture, const ReplyView& reply,
                                              const Variables& variables,
                                              const Namespaces& namespaces);

// A pushed message as the long connection delivered it.
struct PushedView {
    std::string_view message;  // the whole message; for a smart event its body may be cut
    bool smartEvent = false;
    std::vector<std::string> pictureFiles;  // saved for a smart event, full paths
};
// Whether the message is one the expectation counts (count, none and within are the runner's).
bool Matches(const PushedExpectation& expectation, const PushedView& message,
             const Variables& variables, const Namespaces& namespaces);

// The pictures of the smart events a step matched, one list per event.
Outcome CheckPictures(const PictureExpectation& expectation,
                      const std::vector<std::vector<std::string>>& picturesPerEvent);

// A whole JPEG: starts with SOI, its segments are well formed up to the scan, ends with EOI.
bool IsCompleteJpeg(std::string_view bytes);

// XPath 1.0 over XML with pugixml, namespace prefixes bound by namespaces (see the plan format:
// without a binding, names match as written in the document, so //Model finds <Model> in a
// default namespace). Entities are not expanded; the document is bounded by the reply's size.
struct XPathResult {
    bool wellFormed = false;
    std::optional<std::string> error;  // a query that does not compile
    std::size_t nodes = 0;             // node-set results
    std::optional<std::string> value;  // the first node's text, or the scalar as a string
    bool truth = false;                // XPath boolean() of the result
};
XPathResult QueryXPath(std::string_view xml, const std::string& expression,
                       const Namespaces& namespaces);

}  // namespace plan
