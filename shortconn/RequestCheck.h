#pragma once
// Checks of a request as a pane holds it, before it is sent: they only warn, as a test console
// may send a wrong length or broken XML on purpose. Widget-free, on the pane's bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Where the head of a request ends: after the first blank line (CR LF CR LF, or LF LF in a text
// typed without CRs). bodyBegin is npos when no blank line ends the head.
struct RequestSplit {
    std::size_t headEnd = std::string::npos;  // the end of the last header line, before its break
    std::size_t bodyBegin = std::string::npos;
};
RequestSplit SplitRequestHead(const std::string& request);

// The body a request carries: the bytes after its blank line; for a text that does not start
// with a request line, the whole text (a bare body typed into the pane).
std::string RequestBody(const std::string& request);

// What the check knows of the way the pane will be sent.
struct RequestCheckContext {
    // The short exchange: the client writes its own Content-Length from the body, so the
    // pane's does not reach the wire; the check says what goes out instead.
    bool clientWritesLength = false;
    // The user name or password differ from those recorded at the interface's click: the pane
    // still carries (and the exchange still sends) the old ones.
    bool credentialsChanged = false;
};

// The request line's target without its leading "/"; nothing when the first line is no request
// line.
std::optional<std::string> RequestPath(const std::string& request);

struct RequestCheckResult {
    std::vector<std::string> problems;  // in the order the request is read; empty when fine
    std::vector<std::string> notes;     // facts that are not problems, after them
    // A Content-Length that differs from the body's byte count, and where its value lies:
    // line (0-based, counted as a pane shows lines) and the value's bytes within that line.
    bool lengthFixable = false;
    std::size_t declaredLength = 0;
    std::size_t bodyBytes = 0;
    std::size_t lengthLine = 0;
    std::size_t lengthValueColumn = 0;
    std::size_t lengthValueSize = 0;
};

// Request line, Host header, Content-Length against the body and the body's XML. An empty
// request gives no problems.
RequestCheckResult CheckRequest(const std::string& request,
                                const RequestCheckContext& context = {});

// The checks as one line: the problems joined by "; ", or "No problems found", then the notes;
// empty for an empty request.
std::string RequestCheckLine(const std::string& request, const RequestCheckResult& result);

// The request with only the Content-Length value replaced by the body's byte count; unchanged
// when there is nothing to fix.
std::string FixContentLength(const std::string& request);
