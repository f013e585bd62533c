#pragma once
// Judging a reply or the pushed messages against a step's expectations. Pure functions: the
// runner hands over what arrived; nothing here touches a socket or a clock.
#include <chrono>
#include <cstddef>
#include <cstdint>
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
    int status = 0;  // 0: no "HTTP/" start line (a pushed request, or not HTTP at all)
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string_view body;  // into the message given; de-chunked bodies live in `decoded`
    std::string decoded;    // a chunked body made whole; body points into it then
    bool chunked = false;   // body is `decoded`

    // A copy's body must point into the copy's own decoded text, never the original's.
    ParsedReply() = default;
    ParsedReply(const ParsedReply& other);
    ParsedReply(ParsedReply&& other) noexcept;
    ParsedReply& operator=(const ParsedReply& other);
    ParsedReply& operator=(ParsedReply&& other) noexcept;
    ~ParsedReply() = default;
};
// At most kMaxHeaderFields fields and kMaxHeaderBytes of header are read; a body of chunks is
// decoded (malformed chunking leaves it as it came).
inline constexpr std::size_t kMaxHeaderFields = 200;
inline constexpr std::size_t kMaxHeaderBytes = std::size_t{64} * 1024;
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
// Bytes after EOI make it not whole: the saver writes what the device sent, so a tail means a
// framing or decoding fault (or two pictures in one).
bool IsCompleteJpeg(std::string_view bytes);
// Why bytes are not a whole JPEG ("cut before the end marker"); nullopt when they are.
std::optional<std::string> JpegFault(std::string_view bytes);
// The largest picture file CheckPictures reads (a smart event's message is bounded the same).
inline constexpr std::uint64_t kMaxPictureBytes = std::uint64_t{64} * 1024 * 1024;

// XPath 1.0 over XML with pugixml, namespace prefixes bound by namespaces (see the plan format:
// without a binding, names match as written in the document, so //Model finds <Model> in a
// default namespace). Entities are not expanded; the document is bounded by the reply's size.
struct XPathResult {
    bool wellFormed = false;
    std::optional<std::string> xmlError;  // why it is not well formed: "line 3: ..."
    std::optional<std::string> error;     // a query that does not compile, or failed to run
    bool nodeSet = false;                 // the result is a node set
    std::size_t nodes = 0;                // node-set results
    std::optional<std::string> value;     // the first node's text, or the scalar as a string
    bool truth = false;                   // XPath boolean() of the result
};
XPathResult QueryXPath(std::string_view xml, const std::string& expression,
                       const Namespaces& namespaces);

}  // namespace plan
