/*
 * Runs a device's plans step by step as a state machine that does no I/O of its own. Next returns
 * the action the driver should perform: an exchange, a connect, a send, a disconnect, a wait or
 * the end of the run. The driver reports back through ExchangeDone, ConnectDone, SendDone and
 * DisconnectDone, and the long connection's traffic arrives through LongMessage,
 * SmartEventPictures, LongNote and LongClosed. m_phase carries the state between calls; the four
 * Done callbacks ignore a report in a phase that does not expect it. Each step runs attempts that
 * collect an error kind and failure texts, are judged against assertions, captures, pushed-message
 * and picture expectations, may be retried, and are reported to the observer with secrets masked.
 */
#include "runner/PlanRun.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include "catalogue/InterfaceFiles.h"
#include "codec/Base64.h"
#include "history/JsonLine.h"
#include "longconn/ReceiveSink.h"
#include "longconn/Subscription.h"
#include "request/RequestText.h"
#include "runner/SubscriptionFile.h"

namespace runner {

namespace {

// Text put in place of each secret Mask finds.
constexpr const char* kMask = "********";

// Whole seconds when exact, milliseconds otherwise: 3000 gives "3 s" and 2500 gives "2500 ms".
std::string Seconds(std::chrono::milliseconds ms) {
    const long long whole = ms.count() / 1000;
    const long long part = ms.count() % 1000;
    if (part == 0) return std::to_string(whole) + " s";
    return std::to_string(ms.count()) + " ms";
}

// With a limit of 4, a 10-byte text keeps its first 4 bytes followed by "[... 6 more bytes]" on a
// new line.
std::string Cut(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    return text.substr(0, limit) + "\n[... " + std::to_string(text.size() - limit) + " more bytes]";
}

// Compares byte by byte through tolower; texts of different lengths never match.
bool EqualsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A step's result with what names it filled in.
StepResult ResultOf(const PlanRunInfo& info, std::size_t index, const plan::Step& step) {
    StepResult r;
    r.plan = info.plan;
    r.planFile = info.planFile;
    r.repetition = info.repetition;
    // Step numbers shown to the observer start at 1.
    r.index = static_cast<int>(index) + 1;
    r.step = step.name;
    r.place = step.place;
    return r;
}

}  // namespace

// '?' matches any one character and '*' any run, including an empty one, with no case distinction.
// On a mismatch the last '*' takes one more character and matching resumes after it; for example,
// "a*c" matches "ABBC" with the star taking "BB". An empty pattern matches only empty text, and
// trailing stars match nothing.
bool GlobMatches(const std::string& pattern, const std::string& text) {
    std::size_t p = 0, t = 0, starP = std::string::npos, starT = 0;
    const auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], text[t]))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Sets the first Content-Length header to the number of bytes after the blank line that ends the
// headers, found as CRLF CRLF or else LF LF. For example, "Content-Length: 3" over a 5-byte body
// becomes "Content-Length: 5". With no blank line, or no such header, the request comes back
// unchanged; no header is added.
std::string FixContentLength(const std::string& request) {
    std::size_t headerEnd = request.find("\r\n\r\n");
    std::size_t bodyStart = headerEnd == std::string::npos ? std::string::npos : headerEnd + 4;
    if (headerEnd == std::string::npos) {
        headerEnd = request.find("\n\n");
        if (headerEnd == std::string::npos) return request;
        bodyStart = headerEnd + 2;
    }
    const std::size_t bodyBytes = request.size() - bodyStart;
    std::size_t lineStart = 0;
    while (lineStart < headerEnd) {
        std::size_t lineEnd = request.find('\n', lineStart);
        if (lineEnd == std::string::npos || lineEnd > headerEnd) lineEnd = headerEnd;
        // The colon found may lie on a later line, so it counts only when it comes before this
        // line's end.
        const std::size_t colon = request.find(':', lineStart);
        if (colon != std::string::npos && colon < lineEnd &&
            EqualsNoCase(request.substr(lineStart, colon - lineStart), "Content-Length")) {
            std::size_t valueEnd = lineEnd;
            // The carriage return is left in place, so the line keeps its ending.
            if (valueEnd > lineStart && request[valueEnd - 1] == '\r') --valueEnd;
            return request.substr(0, colon + 1) + " " + std::to_string(bodyBytes) +
                   request.substr(valueEnd);
        }
        lineStart = lineEnd + 1;
    }
    return request;
}

CPlanRun::CPlanRun(std::vector<plan::Plan> plans, RunOptions options, const CCatalogue& catalogue,
                   IRunObserver* observer)
    : m_plans(std::move(plans)),
      m_options(std::move(options)),
      m_catalogue(catalogue),
      m_observer(observer) {
    // One PlanRunInfo per plan per repetition, repetitions outermost. A repeat of 2 over plans A
    // and B gives A1, B1, A2, B2, and CurrentPlan maps m_runIndex back with a modulo. A repeat
    // below 1 runs once.
    const int repeat = std::max(1, m_options.repeat);
    for (int k = 1; k <= repeat; ++k)
        for (const plan::Plan& p : m_plans) {
            PlanRunInfo info;
            info.plan = p.name;
            info.planFile = p.file;
            info.repetition = k;
            info.steps = p.steps.size();
            m_infos.push_back(std::move(info));
        }
    m_secrets = SecretsOf(m_options.device);
}

std::vector<std::string> SecretsOf(const DeviceSettings& device) {
    std::vector<std::string> secrets;
    // With no password there is nothing to mask, and Mask leaves texts as they are.
    if (device.password.empty()) return secrets;
    secrets.push_back(BasicCredentials(device.user, device.password));
    secrets.push_back(EncodeBase64Text(CBase64(), device.password));
    secrets.push_back(device.password);
    // Longest first, so a shorter secret inside a longer one never leaves part of it.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return secrets;
}

// A request first goes through MaskRequest, then every secret left in the text is replaced. Each
// search resumes past the mask just inserted, so a secret that occurs inside the mask cannot be
// found again and again.
std::string CPlanRun::Mask(const std::string& text, bool request) const {
    std::string out = request ? history::MaskRequest(text, m_secrets) : text;
    for (const std::string& secret : m_secrets) {
        if (secret.empty()) continue;
        for (std::size_t at = out.find(secret); at != std::string::npos;
             at = out.find(secret, at + std::char_traits<char>::length(kMask)))
            out.replace(at, secret.size(), kMask);
    }
    return out;
}

const plan::Plan& CPlanRun::CurrentPlan() const { return m_plans[m_runIndex % m_plans.size()]; }
const plan::Step& CPlanRun::CurrentStep() const { return CurrentPlan().steps[m_stepIndex]; }

// Maps a steady-clock time onto the wall clock using the pair of anchors taken together in the
// options.
std::chrono::system_clock::time_point CPlanRun::Wall(Clock::time_point at) const {
    return m_options.wallAnchor + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                      at - m_options.steadyAnchor);
}

std::chrono::milliseconds CPlanRun::ReplyTimeout() const {
    const plan::Step& step = CurrentStep();
    // A step's own timeout overrides the device's.
    return step.replyTimeout ? *step.replyTimeout : m_options.device.replyTimeout;
}

// Later sources override earlier ones: plan defaults, then option variables, then the built-in
// device values, then captures. Past the last plan there is no current plan, so no defaults are
// used.
plan::Variables CPlanRun::CurrentVariables() const {
    plan::Variables vars;
    if (m_runIndex < m_infos.size())
        for (const auto& [name, value] : CurrentPlan().defaults) vars[name] = value;
    for (const auto& [name, value] : m_options.variables) vars[name] = value;
    const DeviceSettings& d = m_options.device;
    vars[plan::builtin::kAddress] = d.address;
    vars[plan::builtin::kShortPort] = d.shortPort;
    vars[plan::builtin::kLongPort] = d.longPort;
    vars[plan::builtin::kUser] = d.user;
    vars[plan::builtin::kAuthorization] = "Basic " + BasicCredentials(d.user, d.password);
    // Unknown until learnt, so a request that needs it errs naming it rather than going out empty.
    if (!m_serverAddress.empty()) vars[plan::builtin::kServerAddress] = m_serverAddress;
    for (const auto& [name, value] : m_captures) vars[name] = value;
    return vars;
}

std::optional<std::string> CPlanRun::CheckShortName(const std::string& module,
                                                    const std::string& name) const {
    // With no module, the catalogue's name lookup decides. With one, the module name matches
    // without case and the interface name must match exactly within a record of that module's
    // number.
    if (module.empty()) {
        if (m_catalogue.FindByName(name)) return std::nullopt;
        return "Unknown interface: " + name;
    }
    for (const ModuleEntry& entry : m_catalogue.Modules()) {
        if (!EqualsNoCase(entry.name, module)) continue;
        for (const API_INTERFACE& rec : m_catalogue.Records())
            if (rec.nModule == entry.number && rec.strName == name) return std::nullopt;
    }
    return "Unknown interface: " + module + "/" + name;
}

std::optional<std::string> CPlanRun::ResolveSubscriptionFile(const std::string& module,
                                                             const std::string& name) const {
    return FindSubscriptionFile(m_catalogue.DataDir(), module, name);
}

// Checks before the run every short and subscribe step whose names expand without captures. It
// uses the same precedence as CurrentVariables, minus the authorization and server address
// built-ins. A subscription must resolve to a file that passes CheckRequestFile and that
// LoadProtocolFile can read.
std::vector<UnknownName> CPlanRun::CheckNames() const {
    std::vector<UnknownName> unknown;
    plan::Variables vars = m_options.variables;
    const DeviceSettings& d = m_options.device;
    vars[plan::builtin::kAddress] = d.address;
    vars[plan::builtin::kShortPort] = d.shortPort;
    vars[plan::builtin::kLongPort] = d.longPort;
    vars[plan::builtin::kUser] = d.user;
    for (const plan::Plan& p : m_plans) {
        plan::Variables planVars;
        for (const auto& [name, value] : p.defaults) planVars[name] = value;
        for (const auto& [name, value] : vars) planVars[name] = value;
        for (const plan::Step& step : p.steps) {
            const bool isShort =
                step.action == plan::StepAction::Short || step.action == plan::StepAction::Pair;
            if (!isShort && step.action != plan::StepAction::LongSubscribe) continue;
            auto module = plan::Expand(step.module, planVars);
            auto name = plan::Expand(step.interface, planVars);
            if (!module || !name) continue;  // a capture: checked when the step runs
            const std::string full =
                module.value().empty() ? name.value() : module.value() + "/" + name.value();
            if (isShort) {
                if (auto why = CheckShortName(module.value(), name.value()))
                    unknown.push_back({step.place, *why});
                continue;
            }
            const auto file = ResolveSubscriptionFile(module.value(), name.value());
            if (!file) {
                unknown.push_back({step.place, "Unknown subscription: " + full});
            } else if (auto checked = CheckRequestFile(*file); !checked) {
                unknown.push_back({step.place, RequestFileMessage(checked.error())});
            } else if (!LoadProtocolFile(*file)) {
                unknown.push_back({step.place, "Cannot read the subscription file " + *file +
                                                   " (missing or empty)"});
            }
        }
    }
    return unknown;
}

// With no observer nothing is built. The size recorded is that of the unmasked text, while the
// text passed on is masked.
void CPlanRun::Tell(history::Kind kind, history::Direction direction,
                    history::Connection connection, Clock::time_point at, const std::string& text,
                    bool request, int status) {
    if (!m_observer) return;
    history::HistoryRecord r;
    r.time = std::chrono::time_point_cast<std::chrono::milliseconds>(Wall(at));
    r.direction = direction;
    r.connection = connection;
    r.kind = kind;
    r.status = status;
    if (kind == history::Kind::Request || kind == history::Kind::PairRequest ||
        kind == history::Kind::Pushed || kind == history::Kind::SmartEvent)
        r.path = history::StartLinePath(text);
    if (kind == history::Kind::Note || kind == history::Kind::Closed) r.note = text;
    r.size = text.size();
    m_observer->Message(r, Mask(text, request));
}

void CPlanRun::SkipStep(std::size_t index, const char* why, Clock::time_point now) {
    const PlanRunInfo& info = m_infos[m_runIndex];
    const plan::Step& step = CurrentPlan().steps[index];
    StepResult r = ResultOf(info, index, step);
    r.verdict = Verdict::Skip;
    // Zero attempts marks a step that never ran.
    r.attempts = 0;
    r.started = Wall(now);
    r.failures.emplace_back(why);
    ++m_summary.skipped;
    if (m_observer) m_observer->StepFinished(r);
}

// Moves past finished plans and skipped steps until a step can run, and returns false once every
// plan run is done. Each plan run starts with its captures cleared and is reported once. A stop or
// bail skips each remaining step with its reason, and the --step patterns and the step filter skip
// the steps they leave out.
bool CPlanRun::AdvanceStep(Clock::time_point now) {
    for (;;) {
        if (m_runIndex >= m_infos.size()) return false;
        PlanRunInfo& info = CurrentInfo();
        if (!m_planStarted) {
            info.started = Wall(now);
            m_planStarted = true;
            m_captures.clear();
            if (m_observer) m_observer->PlanStarted(info);
        }
        const plan::Plan& p = CurrentPlan();
        if (m_stepIndex >= p.steps.size()) {
            if (m_observer) m_observer->PlanFinished(info);
            ++m_runIndex;
            m_stepIndex = 0;
            m_planStarted = false;
            continue;
        }
        const plan::Step& step = p.steps[m_stepIndex];
        if (m_stopped || m_bailed) {
            SkipStep(m_stepIndex++,
                     m_stopped ? "not run: the run was stopped"
                               : "not run: an earlier step failed (--bail)",
                     now);
            continue;
        }
        if (!m_options.stepPatterns.empty() &&
            std::none_of(
                m_options.stepPatterns.begin(), m_options.stepPatterns.end(),
                [&](const std::string& pattern) { return GlobMatches(pattern, step.name); })) {
            SkipStep(m_stepIndex++, "left out by --step", now);
            continue;
        }
        if (m_options.onlySteps &&
            m_options.onlySteps->count({m_runIndex % m_plans.size(), m_stepIndex}) == 0) {
            SkipStep(m_stepIndex++, "left out by the step filter", now);
            continue;
        }
        // Set once per step, so the duration reported covers every attempt and the retry waits
        // between them.
        m_stepStart = now;
        m_nextAttempt = 1;
        if (m_observer) m_observer->StepStarted(info, static_cast<int>(m_stepIndex) + 1, step.name);
        m_phase = Phase::Attempt;
        return true;
    }
}

// The first error kind stays and later ones only add messages. The phase always becomes Judge, and
// in Judge an error goes straight to EndAttempt.
void CPlanRun::StepError(ErrorKind kind, std::string message) {
    if (m_attempt->error == ErrorKind::None) m_attempt->error = kind;
    m_attempt->failures.push_back(std::move(message));
    m_phase = Phase::Judge;
}

// The plan is kept in the attempt so ExchangeDone can finish it, and m_actionStart dates the
// request and the elapsed time.
std::optional<Action> CPlanRun::BeginExchange(Clock::time_point now, ShortSendPlan plan) {
    m_attempt->request = plan.requestUtf8;
    m_actionStart = now;
    m_attempt->shortPlan = plan;
    Action action;
    action.type = Action::Type::Exchange;
    action.exchange = std::move(plan);
    return action;
}

// Starts a fresh attempt and returns the action it needs. It returns nothing when the step needs
// no action or failed to expand, leaving a phase that Next handles on its next pass. The pushed
// vectors get one slot per expectation.
std::optional<Action> CPlanRun::StartAttempt(Clock::time_point now) {
    const plan::Step& step = CurrentStep();
    m_attempt.emplace();
    Attempt& a = *m_attempt;
    a.start = now;
    a.number = m_nextAttempt++;
    a.pushedFailure.assign(step.pushed.size(), std::nullopt);
    a.matchedIds.assign(step.pushed.size(), {});
    const DeviceSettings& d = m_options.device;
    CShortConnection& conn = a.session.m_shortConn;
    conn.receiveTimeoutMs = static_cast<long>(ReplyTimeout().count());
    conn.auth = d.auth;
    conn.https = d.https;
    conn.caFile = d.caFile;
    conn.insecure = d.insecure;

    const plan::Variables vars = CurrentVariables();
    switch (step.action) {
    case plan::StepAction::None: m_phase = Phase::Judge; return std::nullopt;
    case plan::StepAction::Wait:
        m_waitUntil = now + step.wait;
        m_phase = Phase::Waiting;
        return std::nullopt;
    case plan::StepAction::Short:
    case plan::StepAction::Pair: {
        auto module = plan::Expand(step.module, vars);
        if (!module)
            return StepError(ErrorKind::Plan, plan::ExpandErrorMessage(module.error())),
                   std::nullopt;
        auto name = plan::Expand(step.interface, vars);
        if (!name)
            return StepError(ErrorKind::Plan, plan::ExpandErrorMessage(name.error())), std::nullopt;
        if (auto unknown = CheckShortName(module.value(), name.value()))
            return StepError(ErrorKind::UnknownName, *unknown), std::nullopt;
        auto click =
            a.session.Click(m_catalogue, name.value(), d.address, d.shortPort, d.user, d.password);
        if (!click)
            return StepError(ErrorKind::UnknownName, RequestFileMessage(click.error())),
                   std::nullopt;
        m_phase = Phase::Exchanging;
        return BeginExchange(now, a.session.BeginShortSend(d.address, d.shortPort, click.value()));
    }
    case plan::StepAction::ShortInline: {
        auto text = plan::Expand(step.inlineRequest, vars);
        if (!text)
            return StepError(ErrorKind::Plan, plan::ExpandErrorMessage(text.error())), std::nullopt;
        // The click of no interface sets the connection up as the window's would; the path
        // stands for the chosen interface.
        (void)a.session.Click(m_catalogue, std::string(), d.address, d.shortPort, d.user,
                              d.password);
        const std::string path = history::StartLinePath(text.value());
        a.session.m_strPath = path.empty() ? std::string("inline") : path;
        m_phase = Phase::Exchanging;
        return BeginExchange(now, a.session.BeginShortSend(d.address, d.shortPort, text.value()));
    }
    case plan::StepAction::LongSubscribe:
    case plan::StepAction::LongInline:
        // On a live connection the request is composed at once. Otherwise the connect comes first,
        // and ConnectDone asks for the send.
        if (m_connected) return ComposeLongSend(now);
        a.connectThenSend = true;
        [[fallthrough]];
    case plan::StepAction::LongConnect: {
        m_phase = Phase::Connecting;
        m_actionStart = now;
        Action action;
        action.type = Action::Type::Connect;
        return action;
    }
    case plan::StepAction::LongDisconnect: {
        m_phase = Phase::Disconnecting;
        Action action;
        action.type = Action::Type::Disconnect;
        return action;
    }
    }
    // Reached only by a step action none of the cases name; such a step is judged with no action.
    m_phase = Phase::Judge;
    return std::nullopt;
}

// Builds the bytes of a long send from a subscription file or an expanded inline request. It
// records them to history when composed, not when the driver finishes writing them.
// m_lastLongSendStart lets JudgePushed ignore pushed messages older than the last send.
std::optional<Action> CPlanRun::ComposeLongSend(Clock::time_point now) {
    const plan::Step& step = CurrentStep();
    const plan::Variables vars = CurrentVariables();
    const DeviceSettings& d = m_options.device;
    std::string bytes;
    if (step.action == plan::StepAction::LongSubscribe) {
        auto module = plan::Expand(step.module, vars);
        if (!module)
            return StepError(ErrorKind::Plan, plan::ExpandErrorMessage(module.error())),
                   std::nullopt;
        auto name = plan::Expand(step.interface, vars);
        if (!name)
            return StepError(ErrorKind::Plan, plan::ExpandErrorMessage(name.error())), std::nullopt;
        const auto file = ResolveSubscriptionFile(module.value(), name.value());
        if (!file)
            return StepError(ErrorKind::UnknownName, "Unknown subscription: " + name.value()),
                   std::nullopt;
        auto request = BuildSubscribeRequest(d.address, InterfaceNameFromPath(*file), *file, d.user,
                                             d.password, m_serverAddress);
        if (!request)
            return StepError(ErrorKind::UnknownName, "Cannot build the request of " + *file),
                   std::nullopt;
        bytes = std::move(*request);
    } else {
        auto text = plan::Expand(step.inlineRequest, vars);
        if (!text)
            return StepError(ErrorKind::Plan, plan::ExpandErrorMessage(text.error())), std::nullopt;
        // An inline request may have been edited by variable expansion, so its Content-Length is
        // recomputed.
        bytes = FixContentLength(text.value());
    }
    m_attempt->request = bytes;
    m_attempt->sendStart = now;
    m_lastLongSendStart = now;
    m_phase = Phase::Sending;
    Tell(history::Kind::Request, history::Direction::Sent, history::Connection::Long, now, bytes,
         true);
    Action action;
    action.type = Action::Type::Send;
    action.bytes = std::move(bytes);
    return action;
}

// Loops through phases that need no driver action until one does. The stop check first turns a
// stop into an error once, and only in phases with nothing in flight; an exchange, connect, send
// or disconnect under way is left to end through its own report.
Action CPlanRun::Next(Clock::time_point now) {
    for (;;) {
        if (m_stopped && m_attempt && m_attempt->error == ErrorKind::None &&
            (m_phase == Phase::Attempt || m_phase == Phase::AwaitReply ||
             m_phase == Phase::Waiting || m_phase == Phase::Judge || m_phase == Phase::Pushed))
            StepError(ErrorKind::Stopped, "stopped by a signal");
        switch (m_phase) {
        case Phase::Start:
            m_runStart = now;
            m_phase = Phase::NextStep;
            if (m_observer) m_observer->RunStarting(m_infos);
            break;
        case Phase::NextStep:
            if (!AdvanceStep(now)) m_phase = Phase::Closing;
            break;
        case Phase::Attempt:
            if (m_stopped) {
                // A stop before an attempt began still gets an attempt, so the step is reported
                // with the Stopped error.
                m_attempt.emplace();
                m_attempt->start = now;
                m_attempt->number = m_nextAttempt;
                StepError(ErrorKind::Stopped, "stopped by a signal");
                break;
            }
            if (auto action = StartAttempt(now)) return *action;
            break;
        case Phase::PairExchanging:
            if (m_attempt->pairPlan) {
                ShortSendPlan plan = std::move(*m_attempt->pairPlan);
                m_attempt->pairPlan.reset();
                return *BeginExchange(now, std::move(plan));
            }
            // The pair's result is awaited through ExchangeDone.
            return Action{Action::Type::Wait, std::nullopt, {}, std::nullopt};
        case Phase::Sending:
            // Set by ConnectDone when a subscribe or inline step had to connect first.
            if (m_attempt->composeSend) {
                m_attempt->composeSend = false;
                if (auto action = ComposeLongSend(now)) return *action;
                break;
            }
            return Action{Action::Type::Wait, std::nullopt, {}, std::nullopt};
        case Phase::Exchanging:
        case Phase::Connecting:
        case Phase::Disconnecting:
            // Waiting for the driver to tell how the action went.
            return Action{Action::Type::Wait, std::nullopt, {}, std::nullopt};
        case Phase::AwaitReply: {
            // The reply limit counts from when the send began. Until then, the run waits with that
            // deadline, so the driver asks again when it passes.
            const Clock::time_point deadline = *m_attempt->sendStart + ReplyTimeout();
            if (now >= deadline) {
                StepError(ErrorKind::NoWholeReply,
                          "no reply on the long connection within " + Seconds(ReplyTimeout()));
                break;
            }
            return Action{Action::Type::Wait, std::nullopt, {}, deadline};
        }
        case Phase::Waiting:
            if (now >= m_waitUntil) {
                m_phase = Phase::Judge;
                break;
            }
            return Action{Action::Type::Wait, std::nullopt, {}, m_waitUntil};
        case Phase::Judge:
            if (m_attempt->error != ErrorKind::None) {
                EndAttempt(now);
                break;
            }
            Judge();
            m_phase = Phase::Pushed;
            break;
        case Phase::Pushed:
            // A Wait is returned while pushed expectations are still open; otherwise the attempt
            // ends.
            if (auto action = JudgePushed(now)) return *action;
            EndAttempt(now);
            break;
        case Phase::RetryWait:
            // The failed attempt kept in m_lastFailed is reported as the step's result.
            if (m_stopped) {
                FinishStep(now);
                break;
            }
            if (now >= m_waitUntil) {
                m_phase = Phase::Attempt;
                break;
            }
            return Action{Action::Type::Wait, std::nullopt, {}, m_waitUntil};
        case Phase::Closing:
            // A live connection is closed first, and m_closing makes DisconnectDone finish the
            // run.
            if (m_connected) {
                m_closing = true;
                m_phase = Phase::Disconnecting;
                return Action{Action::Type::Disconnect, std::nullopt, {}, std::nullopt};
            }
            FinishRun(now);
            break;
        // Each call once done returns a default-constructed Action.
        case Phase::Done: return Action{};
        }
    }
}

// Finishes the exchange the attempt started: the first or only exchange through FinishShortSend,
// the paired one through FinishPairSend. It records the request if it went out and any reply, even
// a broken-off one, then maps the outcome to an error or on to judging. For a Pair step, a first
// exchange that answered 200 and offered a paired request starts the second exchange instead.
void CPlanRun::ExchangeDone(Clock::time_point now, const ExchangeResult& result) {
    if (!m_attempt || !m_attempt->shortPlan ||
        (m_phase != Phase::Exchanging && m_phase != Phase::PairExchanging))
        return;
    const bool pairSend = m_phase == Phase::PairExchanging;
    const ShortSendPlan plan = std::move(*m_attempt->shortPlan);
    m_attempt->shortPlan.reset();
    Attempt& a = *m_attempt;
    ExchangeOutcome outcome;
    long status = 0;
    std::string note, reply;
    bool offerPair = false;
    std::string pairText;
    if (pairSend) {
        const PairSendResult sent = a.session.FinishPairSend(plan, result);
        outcome = sent.outcome;
        status = sent.status;
        note = sent.note;
        reply = sent.rawReply;
    } else {
        const ShortSendResult sent = a.session.FinishShortSend(m_catalogue, plan, result);
        outcome = sent.outcome;
        status = sent.status;
        note = sent.note;
        reply = sent.rawReply;
        offerPair = sent.offerPair;
        pairText = sent.pairRequestText;
    }
    if (RequestWentOut(outcome))
        Tell(pairSend ? history::Kind::PairRequest : history::Kind::Request,
             history::Direction::Sent, history::Connection::Short, m_actionStart, plan.requestUtf8,
             true);
    const bool replied = outcome == ExchangeOutcome::Replied ||
                         outcome == ExchangeOutcome::StaleLoop ||
                         outcome == ExchangeOutcome::BrokenOff;
    // A broken-off reply is still recorded so the history shows what arrived.
    if (replied)
        Tell(pairSend ? history::Kind::PairReply : history::Kind::Reply,
             history::Direction::Received, history::Connection::Short, now, reply, false,
             static_cast<int>(status));
    switch (outcome) {
    case ExchangeOutcome::Replied:
    case ExchangeOutcome::StaleLoop: break;  // a 401 the assertions may judge
    case ExchangeOutcome::BrokenOff:
        a.reply = reply;
        StepError(ErrorKind::NoWholeReply, note);
        return;
    case ExchangeOutcome::NoReply: StepError(ErrorKind::NoWholeReply, note); return;
    case ExchangeOutcome::HostMismatch: StepError(ErrorKind::HostRefused, note); return;
    case ExchangeOutcome::SendFailed: StepError(ErrorKind::SendFailed, note); return;
    // Only a stop raises an exchange's cancel flag.
    case ExchangeOutcome::Cancelled: StepError(ErrorKind::Stopped, kMsgCancelled); return;
    default:
        StepError(ErrorKind::Plan, note.empty() ? "the request could not be sent" : note);
        return;
    }
    if (!pairSend && CurrentStep().action == plan::StepAction::Pair) {
        if (status != 200 || !offerPair) {
            a.reply = reply;
            StepError(ErrorKind::NoPair,
                      "the Get answered " + std::to_string(status) +
                          (offerPair ? "" : " and offered no paired Set request"));
            return;
        }
        // Next sees PairExchanging and returns the pair plan as an exchange. BeginExchange resets
        // m_actionStart, so elapsed covers the pair exchange alone.
        a.pairPlan = a.session.BeginPairSend(pairText);
        m_phase = Phase::PairExchanging;
        return;
    }
    a.reply = std::move(reply);
    a.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_actionStart);
    m_phase = Phase::Judge;
}

void CPlanRun::ConnectDone(Clock::time_point now, bool ok, const std::string& error) {
    (void)now;
    if (m_phase != Phase::Connecting || !m_attempt) return;
    // Follows the outcome, so a failed connect leaves the run unconnected.
    m_connected = ok;
    if (!ok) {
        StepError(ErrorKind::SendFailed, error.empty() ? "the long connection failed" : error);
        return;
    }
    if (m_attempt->connectThenSend) {
        m_attempt->composeSend = true;
        m_phase = Phase::Sending;
        return;
    }
    m_phase = Phase::Judge;
}

void CPlanRun::SendDone(Clock::time_point now, bool ok, const std::string& error) {
    (void)now;
    if (m_phase != Phase::Sending || !m_attempt) return;
    if (!ok) {
        // A failed write ends the connection: the device may hold part of a request.
        m_connected = false;
        StepError(ErrorKind::SendFailed, error.empty() ? "Send fail" : error);
        return;
    }
    // A reply may have come while the bytes were still being written; then the step is judged at
    // once.
    m_phase = m_attempt->reply ? Phase::Judge : Phase::AwaitReply;
}

void CPlanRun::DisconnectDone(Clock::time_point now) {
    // Cleared even outside Disconnecting, since the driver also closes the socket for a Finished
    // run.
    m_connected = false;
    if (m_phase != Phase::Disconnecting) return;
    if (m_closing) {
        FinishRun(now);
        return;
    }
    m_phase = Phase::Judge;
}

void CPlanRun::FinishRun(Clock::time_point now) {
    m_phase = Phase::Done;
    m_summary.duration = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_runStart);
    m_summary.bailed = m_bailed;
    // Precedence: the first step error, then a stop, then assertion failures, then 0.
    if (m_firstError != ErrorKind::None)
        m_summary.exit = ExitStatusOf(m_firstError);
    else if (m_stopped)
        m_summary.exit = ExitStatusOf(ErrorKind::Stopped);
    else if (m_summary.failed > 0)
        m_summary.exit = kExitAssertionFailedStatus;
    else
        m_summary.exit = 0;
    if (m_observer) m_observer->RunFinished(m_summary);
}

void CPlanRun::LongMessage(Clock::time_point at, const FramedMessage& message) {
    if (message.kind == FramedMessage::Reply) {
        Tell(history::Kind::Reply, history::Direction::Received, history::Connection::Long, at,
             message.bytes, false, history::StartLineStatus(message.bytes));
        m_lastLongReplyAt = at;
        // Taken as the attempt's reply only after a send began, when none was taken yet and a
        // reply is awaited. During Sending the phase stays until SendDone, which then goes
        // straight to Judge.
        if (m_attempt && m_attempt->sendStart && !m_attempt->reply &&
            (m_phase == Phase::Sending || m_phase == Phase::AwaitReply) &&
            at >= *m_attempt->sendStart) {
            m_attempt->reply = message.bytes;
            m_attempt->elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(at - *m_attempt->sendStart);
            if (m_phase == Phase::AwaitReply) m_phase = Phase::Judge;
        }
        return;
    }
    // A new message settles the pictures of every earlier one: those not told by now are taken as
    // none.
    for (PushedMessage& earlier : m_pushed) earlier.picturesKnown = true;
    PushedMessage p;
    p.id = m_nextPushedId++;
    p.at = at;
    // Size alone decides whether a pushed message is a smart event; only smart events wait for
    // pictures.
    p.smartEvent = message.Size() > kSmartEventThreshold;
    p.picturesKnown = !p.smartEvent;
    p.bytes = message.bytes.size() > m_options.pushedBodyLimit
                  ? message.bytes.substr(0, m_options.pushedBodyLimit)
                  : message.bytes;
    Tell(p.smartEvent ? history::Kind::SmartEvent : history::Kind::Pushed,
         history::Direction::Received, history::Connection::Long, at, p.bytes, false);
    m_pushed.push_back(std::move(p));
    while (m_pushed.size() > m_options.pushedKept) m_pushed.pop_front();
}

void CPlanRun::SmartEventPictures(Clock::time_point at, const std::vector<std::string>& files) {
    (void)at;
    // Only the newest smart event can take pictures, and only while they are still unknown.
    for (auto it = m_pushed.rbegin(); it != m_pushed.rend(); ++it) {
        if (!it->smartEvent) continue;
        if (!it->picturesKnown) {
            it->pictures = files;
            it->picturesKnown = true;
        }
        return;
    }
}

void CPlanRun::LongNote(Clock::time_point at, const std::string& note) {
    Tell(history::Kind::Note, history::Direction::Received, history::Connection::Long, at, note,
         false);
}

// Besides the closed connection, an attempt still waiting for its reply fails with DeviceClosed.
void CPlanRun::LongClosed(Clock::time_point at) {
    m_connected = false;
    for (PushedMessage& earlier : m_pushed) earlier.picturesKnown = true;
    Tell(history::Kind::Closed, history::Direction::Received, history::Connection::Long, at,
         "The device closed the long connection", false);
    if (m_attempt && !m_attempt->reply &&
        (m_phase == Phase::AwaitReply || m_phase == Phase::Sending) && m_attempt->sendStart)
        StepError(ErrorKind::DeviceClosed,
                  "the device closed the long connection before its reply");
}

void CPlanRun::SetServerAddress(const std::string& address) {
    if (!address.empty()) m_serverAddress = address;
}

// Only the flag is set; Next acts on it.
void CPlanRun::Stop(Clock::time_point now) {
    (void)now;
    m_stopped = true;
}

void CPlanRun::Judge() {
    const plan::Step& step = CurrentStep();
    Attempt& a = *m_attempt;
    // With neither assertions nor captures there is nothing to judge, and no reply is needed.
    if (step.assertions.empty() && step.captures.empty()) return;
    if (!a.reply) {
        for (const plan::Assertion& assertion : step.assertions)
            a.failures.push_back(assertion.text + ": the step has no reply to judge");
        for (const plan::Capture& capture : step.captures)
            a.failures.push_back(capture.text + ": the step has no reply to capture from");
        return;
    }
    const plan::Namespaces& ns = CurrentPlan().namespaces;
    const plan::ReplyView view{*a.reply, a.elapsed};
    plan::Variables vars = CurrentVariables();
    for (const plan::Assertion& assertion : step.assertions) {
        const plan::Outcome outcome = plan::Evaluate(assertion, view, vars, ns);
        if (!outcome.pass) a.failures.push_back(outcome.message);
    }
    for (const plan::Capture& capture : step.captures) {
        auto value = plan::CaptureValue(capture, view, vars, ns);
        if (!value) {
            a.failures.push_back(value.error());
            continue;
        }
        // A capture joins the variables at once, so later captures and later steps see it.
        m_captures[capture.variable] = value.value();
        vars[capture.variable] = value.value();
    }
}

plan::PushedView CPlanRun::ViewOf(const PushedMessage& message) const {
    plan::PushedView view;
    view.message = message.bytes;
    view.smartEvent = message.smartEvent;
    view.pictureFiles = message.pictures;
    return view;
}

// Recomputes every expectation from scratch on each call, memoising each (expectation, message id)
// match in matchCache. A none expectation fails on any match after the silence start (the last
// long reply, else the attempt start) and by its deadline. A counted one needs max(1, count)
// matches that are unclaimed, untaken by an earlier expectation, by its deadline and not before
// the last long send. For example, 2 within 5 s with one match gives "1 of 2 matching messages
// within 5 s". While any expectation is open, a Wait until the nearest deadline is returned.
std::optional<Action> CPlanRun::JudgePushed(Clock::time_point now) {
    const plan::Step& step = CurrentStep();
    Attempt& a = *m_attempt;
    if (step.pushed.empty()) return std::nullopt;
    const plan::Namespaces& ns = CurrentPlan().namespaces;
    const plan::Variables vars = CurrentVariables();
    const auto matches = [&](std::size_t i, const PushedMessage& m) {
        const auto key = std::make_pair(i, m.id);
        if (auto it = a.matchCache.find(key); it != a.matchCache.end()) return it->second;
        const bool match = plan::Matches(step.pushed[i], ViewOf(m), vars, ns);
        a.matchCache.emplace(key, match);
        return match;
    };
    const Clock::time_point silentSince = m_lastLongReplyAt ? *m_lastLongReplyAt : a.start;
    std::set<std::uint64_t> taken;
    std::optional<Clock::time_point> wakeAt;
    bool pending = false;
    for (std::size_t i = 0; i < step.pushed.size(); ++i) {
        const plan::PushedExpectation& e = step.pushed[i];
        const Clock::time_point deadline = a.start + e.within;
        a.pushedFailure[i].reset();
        a.matchedIds[i].clear();
        if (e.none) {
            for (const PushedMessage& m : m_pushed) {
                if (m.at <= silentSince || m.at > deadline || !matches(i, m)) continue;
                a.matchedIds[i].push_back(m.id);
                a.pushedFailure[i] =
                    e.text + ": " + history::StartLinePath(m.bytes) + " arrived after " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::milliseconds>(m.at - a.start)
                            .count()) +
                    " ms";
                break;
            }
            if (!a.pushedFailure[i] && now < deadline) {
                pending = true;
                wakeAt = wakeAt ? std::min(*wakeAt, deadline) : deadline;
            }
            continue;
        }
        const long need = std::max(1L, e.count);
        bool waitPictures = false;
        for (const PushedMessage& m : m_pushed) {
            if (static_cast<long>(a.matchedIds[i].size()) >= need) break;
            if (m.claimed || taken.count(m.id) || m.at > deadline) continue;
            if (m_lastLongSendStart && m.at < *m_lastLongSendStart) continue;
            // A smart event whose pictures are unknown is not matched yet; the expectation stays
            // open even past the deadline, until something settles the pictures.
            if (!m.picturesKnown && now < deadline) {
                waitPictures = true;
                continue;
            }
            if (matches(i, m)) a.matchedIds[i].push_back(m.id);
        }
        const long got = static_cast<long>(a.matchedIds[i].size());
        if (got >= need) {
            taken.insert(a.matchedIds[i].begin(), a.matchedIds[i].end());
            continue;
        }
        if (now < deadline || waitPictures) {
            pending = true;
            // Waiting only on pictures adds no deadline, so the Wait may carry no time and lasts
            // until a message arrives.
            if (!waitPictures) wakeAt = wakeAt ? std::min(*wakeAt, deadline) : deadline;
            continue;
        }
        a.pushedFailure[i] = e.text + ": " + std::to_string(got) + " of " + std::to_string(need) +
                             " matching messages within " + Seconds(e.within);
    }
    if (pending) {
        Action action;
        action.type = Action::Type::Wait;
        action.until = wakeAt;
        return action;
    }
    for (const auto& failure : a.pushedFailure)
        if (failure) a.failures.push_back(*failure);
    return std::nullopt;
}

// Checks picture expectations against the pictures of each smart event the counted expectations
// matched. A pass claims the matched messages. A failure with attempts left and no stop is kept in
// m_lastFailed and waits retry.every before the next attempt.
void CPlanRun::EndAttempt(Clock::time_point now) {
    const plan::Step& step = CurrentStep();
    Attempt& a = *m_attempt;
    if (a.error == ErrorKind::None && !step.pictures.empty()) {
        std::vector<std::vector<std::string>> perEvent;
        for (std::size_t i = 0; i < step.pushed.size(); ++i) {
            if (step.pushed[i].none) continue;
            for (const PushedMessage& m : m_pushed)
                if (m.smartEvent && std::find(a.matchedIds[i].begin(), a.matchedIds[i].end(),
                                              m.id) != a.matchedIds[i].end())
                    perEvent.push_back(m.pictures);
        }
        for (const plan::PictureExpectation& e : step.pictures) {
            const plan::Outcome outcome = plan::CheckPictures(e, perEvent);
            if (!outcome.pass) a.failures.push_back(outcome.message);
        }
    }
    const bool passed = a.error == ErrorKind::None && a.failures.empty();
    if (passed) {
        // What an expectation counted is not counted again by a later one.
        for (std::size_t i = 0; i < step.pushed.size(); ++i) {
            if (step.pushed[i].none) continue;
            for (PushedMessage& m : m_pushed)
                if (std::find(a.matchedIds[i].begin(), a.matchedIds[i].end(), m.id) !=
                    a.matchedIds[i].end())
                    m.claimed = true;
        }
    }
    if (!passed && a.number < step.retry.attempts && !m_stopped) {
        m_lastFailed = std::move(m_attempt);
        m_attempt.reset();
        m_waitUntil = now + step.retry.every;
        m_phase = Phase::RetryWait;
        return;
    }
    FinishStep(now);
}

// With no current attempt, the kept failed attempt is reported. The verdict is Error on any error
// kind, Fail on any failure text, and Pass otherwise. The request, reply and up to 10 matched
// pushed messages are masked and cut into excerpts, and any non-passing step under --bail makes
// the remaining steps be skipped.
void CPlanRun::FinishStep(Clock::time_point now) {
    if (!m_attempt) {
        m_attempt = std::move(m_lastFailed);
        m_lastFailed.reset();
    }
    const Attempt& a = *m_attempt;
    const plan::Step& step = CurrentStep();
    const PlanRunInfo& info = m_infos[m_runIndex];
    StepResult r = ResultOf(info, m_stepIndex, step);
    r.error = a.error;
    r.verdict = a.error != ErrorKind::None ? Verdict::Error
                : a.failures.empty()       ? Verdict::Pass
                                           : Verdict::Fail;
    r.failures = a.failures;
    r.attempts = a.number;
    r.started = Wall(m_stepStart);
    r.duration = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_stepStart);
    if (!a.request.empty()) r.request = Cut(Mask(a.request, true), kExcerptLimit);
    if (a.reply) r.reply = Cut(Mask(*a.reply, false), kExcerptLimit);
    constexpr std::size_t kPushedExcerpts = 10;
    for (const auto& ids : a.matchedIds)
        for (const PushedMessage& m : m_pushed)
            if (r.pushed.size() < kPushedExcerpts &&
                std::find(ids.begin(), ids.end(), m.id) != ids.end())
                r.pushed.push_back(Cut(Mask(m.bytes, false), kExcerptLimit / 4));
    switch (r.verdict) {
    case Verdict::Pass: ++m_summary.passed; break;
    case Verdict::Fail: ++m_summary.failed; break;
    case Verdict::Error:
        ++m_summary.errors;
        if (m_firstError == ErrorKind::None) m_firstError = a.error;
        break;
    case Verdict::Skip: ++m_summary.skipped; break;
    }
    if (r.verdict != Verdict::Pass && m_options.bail) m_bailed = true;
    m_attempt.reset();
    m_lastFailed.reset();
    ++m_stepIndex;
    m_phase = Phase::NextStep;
    if (m_observer) m_observer->StepFinished(r);
}

}  // namespace runner
