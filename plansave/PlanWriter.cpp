/*
 * Turns selected rows of the message history into the text of a plan. WithReplies widens a
 * selection with the replies to its requests, RowsOf reads those rows' bytes within size bounds,
 * and WritePlan pairs requests with replies and pushed messages through Exchanges. Each exchange
 * then becomes a named step: a catalogue name when FindShortName or FindLongName matches both path
 * and body, a pair step for a Get followed by its offered Set, or otherwise the request inline as
 * a heredoc. The finished text is parsed again by the plan reader and returned only if it reads
 * back without error.
 */
#include "plansave/PlanWriter.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "catalogue/InterfaceFiles.h"
#include "history/JsonLine.h"
#include "longconn/Subscription.h"
#include "plan/PlanFile.h"

namespace plansave {

using history::Connection;
using history::Direction;
using history::Kind;

namespace {

// Stands for "{" where the text holds "{{", which the reader would take for a variable.
constexpr const char* kBraceVariable = "open_brace";
// Lines holding this text get a note telling the user to fill in the secret before a run.
constexpr const char* kMask = "********";
// Rows looked at past the selection for the replies of its requests.
constexpr std::size_t kReplyScan = 4096;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[i]) != Lower(prefix[i])) return false;
    return true;
}

// The form two texts are compared in: line ends and trailing blanks do not tell them apart.
std::string Normalized(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r') out += c;
    while (!out.empty() && (IsBlank(out.back()) || out.back() == '\n')) out.pop_back();
    return out;
}

// The body starts after whichever comes first, a CRLF blank line or an LF blank line. With
// neither, the body is empty. For example, "GET / HTTP/1.1\r\nA: b\r\n\r\nx" gives the body "x".
std::size_t BodyStart(const std::string& message) {
    const std::size_t crlf = message.find("\r\n\r\n");
    const std::size_t lf = message.find("\n\n");
    if (crlf == std::string::npos && lf == std::string::npos) return message.size();
    if (lf == std::string::npos || (crlf != std::string::npos && crlf < lf)) return crlf + 4;
    return lf + 2;
}

std::string BodyOf(const std::string& message) { return message.substr(BodyStart(message)); }

// Each line before the body, the request line included, is tested for a case-insensitive "name:"
// prefix.
bool HasHeader(const std::string& message, const std::string& name) {
    const std::size_t end = BodyStart(message);
    for (std::size_t at = 0; at < end;) {
        std::size_t nl = message.find('\n', at);
        if (nl == std::string::npos || nl > end) nl = end;
        if (StartsNoCase(message.substr(at, nl - at), name + ":")) return true;
        at = nl + 1;
    }
    return false;
}

// The request line's path as the exchange reads it (blanks included), "%XX" escapes decoded as
// the wire carries a composed name: "/Get Name".
std::string RequestPath(const std::string& request) {
    const std::string line = request.substr(0, request.find('\n'));
    const std::size_t slash = line.find('/');
    const std::size_t version = line.rfind(" HTTP/");
    if (slash == std::string::npos || version == std::string::npos || version < slash) return {};
    const std::string raw = line.substr(slash, version - slash);
    const auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                      : -1;
    };
    std::string path;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
            path += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
            i += 2;
        } else {
            path += raw[i];
        }
    }
    return path;
}

// The short exchange sends the text's body followed by an empty line: that is no part of it.
std::string WithoutExchangeTail(const std::string& sent) {
    static const std::string kTail = "\r\n\r\n";
    if (sent.size() >= kTail.size() + 4 &&
        sent.compare(sent.size() - kTail.size(), kTail.size(), kTail) == 0)
        return sent.substr(0, sent.size() - kTail.size());
    return sent;
}

// Each lead byte sets how many continuation bytes must follow (1 to 3), and each of those must
// have the form 10xxxxxx. A NUL byte, a stray continuation byte or a sequence cut off at the end
// fails.
bool IsUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        if (c == 0) return false;
        if (c >= 0x80) {
            if ((c & 0xE0) == 0xC0)
                extra = 1;
            else if ((c & 0xF0) == 0xE0)
                extra = 2;
            else if ((c & 0xF8) == 0xF0)
                extra = 3;
            else
                return false;
            if (i + extra >= text.size()) return false;
        }
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

// Every "{" that a "{" follows is written as a variable holding "{": expansion puts it back,
// and the text never reads as a variable of its own.
std::string EscapeBraces(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '{')
            out += std::string("{{") + kBraceVariable + "}}";
        else
            out += text[i];
    }
    return out;
}

// A one-line text for names and comments: no line breaks, no variable.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    for (std::size_t at = text.find("{{"); at != std::string::npos; at = text.find("{{", at))
        text.insert(at + 1, " ");
    return text;
}

// A token of an action or an option (the reader splits them at blanks); none when the reader
// could not take it back as it is.
std::optional<std::string> Token(const std::string& text) {
    if (text.empty() || text.find("{{") != std::string::npos ||
        text.find_first_of("\r\n") != std::string::npos)
        return std::nullopt;
    if (text.find_first_of(" \t\"") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

struct PushedSeen {
    Kind kind = Kind::Pushed;
    std::string path;
    std::chrono::milliseconds delay{0};
};

struct Exchange {
    Connection connection = Connection::Short;
    Kind kind = Kind::Request;
    std::string text;
    std::string path;  // "/GetDeviceName"
    history::HistoryRecord::TimePoint time{};
    bool replied = false;
    int status = 0;
    std::string reply;
    std::vector<PushedSeen> pushed;
    bool challengeOnly = false;  // the attempt without credentials a challenge answered
};

// A short connection has at most one request waiting, so each reply answers the latest short
// request. Long requests wait in a queue answered in order, and a Closed row empties it. Pushed
// and smart-event rows attach to the most recent long request, once per kind and path, with their
// delay from that request clamped at zero.
std::vector<Exchange> Exchanges(const std::vector<SavedRow>& rows) {
    std::vector<Exchange> out;
    std::optional<std::size_t> shortPending;
    std::deque<std::size_t> longPending;
    std::optional<std::size_t> lastLong;
    for (const SavedRow& row : rows) {
        const history::HistoryRecord& r = row.record;
        if (r.direction == Direction::Sent &&
            (r.kind == Kind::Request || r.kind == Kind::PairRequest)) {
            Exchange e;
            e.connection = r.connection;
            e.kind = r.kind;
            e.text = r.connection == Connection::Short ? WithoutExchangeTail(row.text) : row.text;
            e.path = RequestPath(row.text);
            e.time = r.time;
            out.push_back(std::move(e));
            if (r.connection == Connection::Short) {
                shortPending = out.size() - 1;
            } else {
                longPending.push_back(out.size() - 1);
                lastLong = out.size() - 1;
            }
            continue;
        }
        if (r.direction != Direction::Received) continue;
        std::optional<std::size_t> answered;
        if (r.connection == Connection::Short &&
            (r.kind == Kind::Reply || r.kind == Kind::PairReply)) {
            answered = shortPending;
            shortPending.reset();
        } else if (r.connection == Connection::Long && r.kind == Kind::Reply &&
                   !longPending.empty()) {
            answered = longPending.front();
            longPending.pop_front();
        } else if (r.connection == Connection::Long && r.kind == Kind::Closed) {
            longPending.clear();
        } else if (r.connection == Connection::Long &&
                   (r.kind == Kind::Pushed || r.kind == Kind::SmartEvent) && lastLong) {
            Exchange& e = out[*lastLong];
            const bool seen = std::any_of(e.pushed.begin(), e.pushed.end(), [&](const auto& p) {
                return p.kind == r.kind && p.path == r.path;
            });
            if (!seen)
                e.pushed.push_back({r.kind, r.path,
                                    std::max(std::chrono::milliseconds(0),
                                             std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 r.time - e.time))});
        }
        if (answered) {
            Exchange& e = out[*answered];
            e.replied = true;
            // A status of 0 in the record falls back to the status parsed from the reply's start
            // line.
            e.status = r.status != 0 ? r.status : history::StartLineStatus(row.text);
            e.reply = row.text;
        }
    }
    // A device that asks for credentials answers the first attempt with 401; the exchange sends
    // them at once, so a run makes that one step.
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        // When a short request got 401 without sending Authorization and the next exchange repeats
        // the same kind and path, the first one is marked and WritePlan skips it.
        const Exchange& a = out[i];
        const Exchange& b = out[i + 1];
        if (a.connection == Connection::Short && b.connection == Connection::Short &&
            a.kind == b.kind && a.path == b.path && a.status == 401 &&
            !HasHeader(a.text, "Authorization"))
            out[i].challengeOnly = true;
    }
    return out;
}

struct ShortName {
    std::string token;  // "Device/GetDeviceName"
    std::string label;
    const API_INTERFACE* record = nullptr;
};

// The interface whose click composes this request: the same path and the same body.
std::optional<ShortName> FindShortName(const CCatalogue& catalogue, const Exchange& e) {
    if (e.path.size() < 2 || e.path.front() != '/') return std::nullopt;
    const std::string path = e.path.substr(1);
    const std::string body = Normalized(BodyOf(e.text));
    for (const API_INTERFACE& rec : catalogue.Records()) {
        if (rec.strName.empty() || catalogue.FindByName(rec.strName) != &rec) continue;
        std::string composed = rec.strName;
        if (rec.bChannel) composed += "/1";
        if (path != composed && path != composed + "/Up") continue;
        auto read = catalogue.BodyOf(rec);
        if (!read) continue;
        // This record's body, when not empty, composes the path with "/Up" added, so only that
        // form matches.
        if (composed == "PtzControl/1" && !read.value().empty()) composed += "/Up";
        if (composed != path || Normalized(read.value()) != body) continue;
        std::string module;
        for (const ModuleEntry& entry : catalogue.Modules())
            if (entry.number == rec.nModule) module = entry.name;
        // The module is put before the name only when it is non-empty and holds no '/', which
        // keeps the label in the "Module/Name" shape.
        const bool withModule = !module.empty() && module.find('/') == std::string::npos;
        const std::string label = withModule ? module + "/" + rec.strName : rec.strName;
        auto token = Token(label);
        if (!token) return std::nullopt;
        return ShortName{*token, label, &rec};
    }
    return std::nullopt;
}

// The CDATA text after "serverAddress": the address the window put into a subscription.
std::string ServerAddressIn(const std::string& body) {
    const std::size_t label = body.find("serverAddress");
    if (label == std::string::npos) return {};
    const std::size_t open = body.find("CDATA[", label);
    if (open == std::string::npos) return {};
    const std::size_t close = body.find("]]>", open + 6);
    return close == std::string::npos ? std::string() : body.substr(open + 6, close - open - 6);
}

// The subscription file whose request this is, as "Module/Stem".
std::optional<std::string> FindLongName(const CCatalogue& catalogue, const Exchange& e) {
    if (e.path.size() < 2 || e.path.front() != '/') return std::nullopt;
    const std::string name = e.path.substr(1);
    const std::string body = Normalized(BodyOf(e.text));
    const std::string address = ServerAddressIn(BodyOf(e.text));
    const std::string tree = catalogue.TreeDir(kLinkLong);
    for (const std::string& module : ScanModules(tree)) {
        const std::string dir = JoinPath(tree, module);
        for (const std::string& stem : ScanInterfaceFiles(dir)) {
            if (InterfaceNameFromPath(stem) != name) continue;
            const auto file = LoadProtocolFile(JoinPath(dir, stem + ".xml"));
            if (!file) continue;
            if (Normalized(*file) != body &&
                Normalized(SubstituteServerAddress(*file, name, address)) != body)
                continue;
            std::string label = module;
            label += '/';
            label += stem;
            if (auto token = Token(label)) return token;
        }
    }
    return std::nullopt;
}

// The request's lines for an inline step: credentials and the device's address left to the
// run's variables.
std::vector<std::string> InlineLines(const std::string& request) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    bool header = true;
    while (at <= request.size()) {
        std::size_t nl = request.find('\n', at);
        if (nl == std::string::npos) nl = request.size();
        std::string line = request.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (header && line.empty()) header = false;
        if (header && lines.size() > 0 && StartsNoCase(line, "Authorization:")) {
            line = "Authorization: {{authorization}}";
        } else if (header && lines.size() > 0 && StartsNoCase(line, "Host:")) {
            std::size_t v = 5;
            while (v < line.size() && IsBlank(line[v])) ++v;
            // A Host value that starts with '[' keeps its brackets around the variable.
            line = v < line.size() && line[v] == '[' ? "Host: [{{address}}]" : "Host: {{address}}";
        } else {
            line = EscapeBraces(line);
        }
        lines.push_back(std::move(line));
        if (nl == request.size()) break;
        at = nl + 1;
    }
    return lines;
}

// The terminator is "END", or "END2", "END3" and so on when some line, trimmed of blanks, equals
// the candidate. A line "  END " forces END2.
std::string Heredoc(const std::vector<std::string>& lines) {
    std::string word = "END";
    for (int n = 2;; ++n) {
        const bool clash = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            std::size_t b = 0, e = l.size();
            while (b < e && IsBlank(l[b])) ++b;
            while (e > b && IsBlank(l[e - 1])) --e;
            return l.compare(b, e - b, word) == 0 && e - b == word.size();
        });
        if (!clash) break;
        word = "END" + std::to_string(n);
    }
    std::string out = "<<" + word + "\n";
    for (const std::string& line : lines) out += line + "\n";
    return out + word + "\n";
}

std::string SecondsText(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

class CWriter {
public:
    // Repeated names get a count: a second "Device/GetDeviceName" step is named
    // "Device/GetDeviceName (2)".
    void Step(const std::string& name, const std::string& body) {
        std::string unique = OneLine(name);
        const int n = ++m_names[unique];
        if (n > 1) unique += " (" + std::to_string(n) + ")";
        m_steps += "\nstep " + QuoteValue(unique) + "\n" + body;
        ++m_count;
    }
    std::string m_steps;
    std::size_t m_count = 0;

private:
    std::map<std::string, int> m_names;
};

std::string StatusLine(const Exchange& e) {
    // A missing reply or status leaves a comment rather than an expectation, so the step checks
    // nothing about its status.
    if (!e.replied) return "# no reply was recorded\n";
    if (e.status <= 0) return "# the reply had no status line\n";
    return "expect status == " + std::to_string(e.status) + "\n";
}

std::string PushedLines(const Exchange& e) {
    std::string out;
    for (const PushedSeen& p : e.pushed) {
        out += "expect pushed ";
        // A path that cannot be a token is left out, so that expectation matches on kind alone.
        if (auto path = Token(p.path)) out += "path " + *path + " ";
        out += p.kind == Kind::SmartEvent ? "kind smart-event" : "kind pushed";
        out += " within " + SecondsText(PushedWait(p.delay)) + "\n";
    }
    return out;
}

std::string InlineStep(const Exchange& e) {
    const std::vector<std::string> lines = InlineLines(e.text);
    std::string out;
    if (std::any_of(lines.begin(), lines.end(),
                    [](const std::string& l) { return l.find(kMask) != std::string::npos; }))
        out += "# " + std::string(kMask) +
               " stands where the console masked a secret: write the value in before a run\n";
    return out + (e.connection == Connection::Short ? "short" : "long") + " request " +
           Heredoc(lines);
}

std::string InlineName(const Exchange& e) {
    const std::string path = e.path.size() > 1 ? e.path.substr(1) : std::string("request");
    return path + " (as sent)";
}

}  // namespace

std::string SaveErrorMessage(const SaveError& error) {
    switch (error.fault) {
    case SaveFault::NoRequest:
        return "The selected rows hold no request sent by hand: select the requests to save "
               "(their replies and the pushed messages after them may come along).";
    case SaveFault::NotText:
        return "The request " + error.detail +
               " is not text (a NUL byte or no UTF-8): a plan cannot hold it.";
    case SaveFault::TooLarge:
        if (!error.detail.empty())
            return "The request " + error.detail + " is over " +
                   std::to_string(plan::kMaxPlanFileBytes / 1024) +
                   " KiB, more than a plan file may hold.";
        return "The plan would be over " + std::to_string(plan::kMaxPlanFileBytes / 1024) +
               " KiB, more than a plan file may be: select fewer rows.";
    case SaveFault::SelectionTooLarge:
        return "The selected requests and replies hold more than " +
               std::to_string(kMaxRowBytes / (std::uint64_t{1024} * 1024)) +
               " MiB: select fewer rows.";
    case SaveFault::TooManySteps:
        return "The plan would have " + error.detail + " steps; a plan holds at most " +
               std::to_string(plan::kMaxPlanSteps) + ": select fewer rows.";
    case SaveFault::Unreadable: return "The plan could not be written: " + error.detail;
    }
    return "The plan could not be written.";
}

// The wait is twice the recorded delay plus 2 s, rounded up to whole seconds, then held between
// kMinPushedWait and one day. For example, 1500 ms gives 5000 ms, so 5 s; 300 ms gives 2600 ms, so
// 3 s.
std::chrono::seconds PushedWait(std::chrono::milliseconds delay) {
    const long long ms = 2 * std::max<long long>(0, delay.count()) + 2000;
    const std::chrono::seconds wait{(ms + 999) / 1000};
    return std::clamp(wait, std::chrono::seconds(kMinPushedWait), std::chrono::seconds(24 * 3600));
}

// A value is left bare unless it is empty, starts with a quote, or starts or ends with a blank.
std::string QuoteValue(const std::string& value) {
    if (!value.empty() && value.front() != '"' && !IsBlank(value.front()) && !IsBlank(value.back()))
        return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Requests that are not valid UTF-8 stop the save before any step is written. Steps are counted
// and the text is measured against the same bounds the plan reader enforces. Parsing the result
// with an empty base directory confirms the reader takes the text back.
Result<std::string, SaveError> WritePlan(const std::vector<SavedRow>& rows,
                                         const CCatalogue& catalogue, const PlanHeader& header) {
    const std::vector<Exchange> exchanges = Exchanges(rows);
    if (exchanges.empty()) return Fail(SaveError{SaveFault::NoRequest, {}});
    for (const Exchange& e : exchanges)
        if (!IsUtf8(e.text)) return Fail(SaveError{SaveFault::NotText, e.path});

    CWriter writer;
    bool braces = false;
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        const Exchange& e = exchanges[i];
        if (e.challengeOnly) continue;
        braces = braces || e.text.find("{{") != std::string::npos;
        if (e.connection == Connection::Long) {
            const auto name = FindLongName(catalogue, e);
            const std::string action = name ? "long " + *name + "\n" : InlineStep(e);
            writer.Step(name ? *name : InlineName(e), action + StatusLine(e) + PushedLines(e));
            continue;
        }
        // Only plain Requests look for a catalogue name; a PairRequest without its Get is written
        // inline.
        const auto name = e.kind == Kind::Request ? FindShortName(catalogue, e) : std::nullopt;
        if (!name) {
            writer.Step(InlineName(e), InlineStep(e) + StatusLine(e));
            continue;
        }
        // The Set the window offered after this Get, sent as offered: the format's pair step.
        const Exchange* set = i + 1 < exchanges.size() ? &exchanges[i + 1] : nullptr;
        // The Set counts as the offered one only when the Get was answered with 200, the Set's
        // path starts with the record's pair name, and the Set's body equals the Get's reply body.
        // Both exchanges then become one step, and i skips the Set.
        if (set && set->connection == Connection::Short && set->kind == Kind::PairRequest &&
            !name->record->strPairName.empty() && e.replied && e.status == 200 &&
            set->path.rfind("/" + name->record->strPairName, 0) == 0 &&
            Normalized(BodyOf(set->text)) == Normalized(BodyOf(e.reply))) {
            writer.Step(name->label + ", then " + name->record->strPairName,
                        "pair " + name->token + "\n" + StatusLine(*set));
            ++i;
            continue;
        }
        writer.Step(name->label, "short " + name->token + "\n" + StatusLine(e));
    }
    if (writer.m_count == 0) return Fail(SaveError{SaveFault::NoRequest, {}});
    if (writer.m_count > plan::kMaxPlanSteps)
        return Fail(SaveError{SaveFault::TooManySteps, std::to_string(writer.m_count)});

    std::string text = "# Saved from the message history";
    if (!header.device.empty()) text += " of " + OneLine(header.device);
    text += " on " + history::IsoTimeStamp(header.savedAt) + ".\n";
    text += "# Each step sends a request as it was sent and expects the status its reply had.\n";
    if (!header.name.empty()) text += "plan " + QuoteValue(OneLine(header.name)) + "\n";
    // The default is written only when some request text held "{{", which is the only case where
    // an escaped brace can appear.
    if (braces) text += "default " + std::string(kBraceVariable) + " = {\n";
    text += writer.m_steps;
    if (text.size() > plan::kMaxPlanFileBytes) return Fail(SaveError{SaveFault::TooLarge, {}});

    auto parsed = plan::ParsePlanText(text, "saved.plan", std::string());
    if (!parsed)
        return Fail(SaveError{SaveFault::Unreadable, plan::PlanErrorMessage(parsed.error())});
    return text;
}

// Notes take their note as text; other rows are read from the history afterwards, walking
// backwards. A sent request is always read. A short reply is read only when a short PairRequest is
// the nearest later short request, because only then can it be compared with a Set. Each read
// stops one byte past the plan bound, which detects oversize.
Result<std::vector<SavedRow>, SaveError> RowsOf(const history::CMessageHistory& history,
                                                const std::vector<std::size_t>& indexes) {
    std::vector<SavedRow> rows;
    std::vector<std::size_t> at;
    for (const std::size_t index : indexes) {
        auto record = history.Row(index);
        if (!record) continue;
        SavedRow row;
        if (record->kind == Kind::Note) row.text = record->note;
        row.record = std::move(*record);
        rows.push_back(std::move(row));
        at.push_back(index);
    }
    // A request over the file bound could never be written; a reply's body is only compared
    // with the Set that follows it, which no larger one could match.
    const std::uint64_t oneRow = plan::kMaxPlanFileBytes + 1;
    std::uint64_t bytes = 0;
    bool setFollows = false;  // a short Set comes before the next short Get, going backwards
    for (std::size_t k = rows.size(); k-- > 0;) {
        const history::HistoryRecord& r = rows[k].record;
        const bool sent = r.direction == Direction::Sent &&
                          (r.kind == Kind::Request || r.kind == Kind::PairRequest);
        const bool pairReply = r.direction == Direction::Received &&
                               r.connection == Connection::Short && r.kind == Kind::Reply &&
                               setFollows;
        // This updates after pairReply was worked out, so for Get, Reply, Set the reply sees the
        // Set and is read, while the Get resets the flag.
        if (sent && r.connection == Connection::Short) setFollows = r.kind == Kind::PairRequest;
        if (!sent && !pairReply) continue;
        auto text = history.ReadBytes(at[k], oneRow);
        if (!text) continue;
        if (sent && text->size() >= oneRow) return Fail(SaveError{SaveFault::TooLarge, r.path});
        bytes += text->size();
        if (bytes > kMaxRowBytes) return Fail(SaveError{SaveFault::SelectionTooLarge, {}});
        rows[k].text = std::move(*text);
    }
    return rows;
}

// The selection is sorted and de-duplicated. The scan then runs from its first row to kReplyScan
// rows past its last, pairing replies with requests the same way Exchanges does. Only replies
// whose request was selected are added; the first unreadable row ends the scan.
std::vector<std::size_t> WithReplies(const history::CMessageHistory& history,
                                     std::vector<std::size_t> selected) {
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    if (selected.empty()) return selected;
    const std::set<std::size_t> chosen(selected.begin(), selected.end());
    std::set<std::size_t> out = chosen;
    const std::size_t end = std::min(history.Count(), selected.back() + 1 + kReplyScan);
    std::optional<std::size_t> shortPending;
    std::deque<std::size_t> longPending;
    for (std::size_t index = selected.front(); index < end; ++index) {
        const auto row = history.Row(index);
        if (!row) break;
        if (row->direction == Direction::Sent &&
            (row->kind == Kind::Request || row->kind == Kind::PairRequest)) {
            if (row->connection == Connection::Short)
                shortPending = index;
            else
                longPending.push_back(index);
            continue;
        }
        std::optional<std::size_t> request;
        if (row->connection == Connection::Short &&
            (row->kind == Kind::Reply || row->kind == Kind::PairReply)) {
            request = shortPending;
            shortPending.reset();
        } else if (row->connection == Connection::Long && row->kind == Kind::Reply &&
                   !longPending.empty()) {
            request = longPending.front();
            longPending.pop_front();
        } else if (row->connection == Connection::Long && row->kind == Kind::Closed) {
            longPending.clear();
        }
        if (request && chosen.count(*request)) out.insert(index);
    }
    return {out.begin(), out.end()};
}

}  // namespace plansave
