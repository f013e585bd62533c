#pragma once
// A test plan as its file says it: what to send to a device, and what its replies and pushed
// messages must be. A plan is data: nothing in it can run anything but the console's own sends.
// Texts keep their {{variables}}; they are expanded when the step runs.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plan {

// Where something was written, for messages: "smoke.plan:12".
struct SourcePlace {
    std::string file;
    int line = 0;
};
std::string PlaceText(const SourcePlace& place);

enum class Compare {
    Equal,         // ==
    NotEqual,      // !=
    Less,          // <   (numbers)
    LessEqual,     // <=
    Greater,       // >
    GreaterEqual,  // >=
    Contains,      // contains
    NotContains,   // not-contains
    Matches,       // matches   (a regular expression, anywhere in the text)
    NotMatches,    // not-matches
    Exists,        // exists    (no operand)
    NotExists,     // not-exists
};

// What an assertion or a capture reads from a reply.
enum class Subject {
    Status,  // the HTTP status of the reply's start line
    Header,  // the first header field named argument (letter case ignored)
    Body,    // the body as text
    Xml,     // whether the body is well-formed XML: Exists / NotExists only
    XPath,   // the XPath 1.0 expression argument on the body: the text of the first node of a
             // node set, or the string of a number, string or boolean result
    Count,   // how many nodes the XPath expression argument selects
    Time,    // milliseconds from the request's first byte out to the reply's last byte in
};

struct Assertion {
    SourcePlace place;
    std::string text;  // the line as written, for messages
    Subject subject = Subject::Status;
    std::string argument;  // header name or XPath
    Compare compare = Compare::Exists;
    std::string expected;  // the operand; for Time a number of milliseconds
};

// "capture NAME = ...": a reply's value into a variable that later steps expand.
struct Capture {
    SourcePlace place;
    std::string text;
    std::string variable;
    Subject subject = Subject::XPath;  // Status, Header, Body or XPath
    std::string argument;              // header name or XPath; for Body a regular expression
                                       // whose first group (else whole match) is taken
};

enum class PushedKind { Any, Pushed, SmartEvent };

// "expect pushed ..." / "expect no pushed ...": messages the device pushes on the long connection.
struct PushedExpectation {
    SourcePlace place;
    std::string text;
    bool none = false;                // no matching message may arrive within the time
    long count = 1;                   // at least this many (none: ignored)
    std::optional<std::string> path;  // the pushed request's path, exactly
    PushedKind kind = PushedKind::Any;
    std::optional<std::string> xpath;  // holds on the body: a non-empty node set, true, a
                                       // non-zero number or a non-empty string
    std::chrono::milliseconds within{0};
};

// "expect pictures ...": about the smart events this step's pushed expectations matched.
struct PictureExpectation {
    SourcePlace place;
    std::string text;
    // Pictures saved by each matched smart event, compared with count (Equal, ..., GreaterEqual);
    // nullopt for "expect pictures complete".
    std::optional<Compare> compare;
    long count = 0;
    bool complete = false;  // every saved picture is a whole JPEG file
};

enum class StepAction {
    None,            // expectations only (pushed messages, waits)
    Short,           // a catalogue interface on the short connection, as the window's click
    Pair,            // the same, then the Get->Set pair's "Send"; assertions apply to the Set
    ShortInline,     // inlineRequest on the short connection
    LongSubscribe,   // a subscription file of the long catalogue, as the window builds it
    LongInline,      // inlineRequest on the long connection
    LongConnect,     // connect the long connection (a long send connects when need be)
    LongDisconnect,  // close it
    Wait,            // wait `wait`, then check the step's expectations
};

struct Retry {
    int attempts = 1;  // the step runs at most this often until its assertions hold
    std::chrono::milliseconds every{1000};
};

struct Step {
    SourcePlace place;
    std::string name;  // as written after "step"
    StepAction action = StepAction::None;
    std::string module;         // catalogue module ("Device", "System", "Subscribe"); empty: any
    std::string interface;      // catalogue interface name / subscription file stem
    std::string inlineRequest;  // lines joined with CR LF
    std::chrono::milliseconds wait{0};
    std::optional<std::chrono::milliseconds> replyTimeout;  // else the run's
    std::vector<Assertion> assertions;
    std::vector<Capture> captures;
    std::vector<PushedExpectation> pushed;
    std::vector<PictureExpectation> pictures;
    Retry retry;
    std::string includedFrom;  // the included plan file this step came from; empty: the plan's own
};

struct Plan {
    std::string file;  // as given
    std::string name;  // the "plan" line, else the file name without its extension
    // "namespace PREFIX = URI": XPath names with PREFIX select elements in URI.
    std::vector<std::pair<std::string, std::string>> namespaces;
    // "default NAME = VALUE": the value NAME has unless the environment or a capture sets it.
    std::vector<std::pair<std::string, std::string>> defaults;
    std::vector<Step> steps;  // includes expanded in place
};

}  // namespace plan
