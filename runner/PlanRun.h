#pragma once
// A run of test plans against one device as a state machine: it never reads a clock, sleeps,
// starts a thread or touches a socket. A driver asks Next(now) what to do, does it (on whatever
// thread or loop it owns) and tells what happened with the time it happened. So the command
// line, the window's controllers and the fleet's loop run plans with this one implementation.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"
#include "common/DeviceDefaults.h"
#include "longconn/MessageFramer.h"
#include "plan/Evaluate.h"
#include "plan/Plan.h"
#include "plan/Variables.h"
#include "runner/StepResult.h"
#include "shortconn/ShortSession.h"

namespace runner {

using Clock = std::chrono::steady_clock;

struct DeviceSettings {
    std::string address = device_defaults::kAddress;
    std::string shortPort = device_defaults::kShortPort;
    std::string longPort = device_defaults::kLongPort;
    std::string user = device_defaults::kUser;
    std::string password = device_defaults::kPassword;
    AuthScheme auth = AuthScheme::Basic;
    bool https = false;
    std::string caFile;
    bool insecure = false;
    std::chrono::milliseconds replyTimeout{10000};
};

inline constexpr std::size_t kDefaultPushedKept = 1000;
inline constexpr std::size_t kDefaultPushedBodyLimit = std::size_t{64} * 1024;

struct RunOptions {
    DeviceSettings device;
    // Environment files in order, then --var: above the plans' defaults, below captures.
    plan::Variables variables;
    bool bail = false;
    std::vector<std::string> stepPatterns;  // glob, letter case ignored; empty: every step
    // When set, only these steps run (plan index in the run's list, step index from 0), whatever
    // their names: step names may repeat or hold glob characters.
    std::optional<std::set<std::pair<std::size_t, std::size_t>>> onlySteps;
    int repeat = 1;
    // Pushed messages kept for expectations, each cut to pushedBodyLimit bytes: a rack's run
    // lowers them so a thousand devices fit.
    std::size_t pushedKept = kDefaultPushedKept;
    std::size_t pushedBodyLimit = kDefaultPushedBodyLimit;
    // The wall-clock time of steadyAnchor: reports stamp their lines from it.
    Clock::time_point steadyAnchor{};
    std::chrono::system_clock::time_point wallAnchor{};
};

// What the driver is to do next.
struct Action {
    enum class Type {
        Exchange,    // run exchange->Run() (a short exchange), then ExchangeDone
        Connect,     // connect the long connection with the device settings, then ConnectDone
        Send,        // write bytes on the long connection, then SendDone
        Disconnect,  // close the long connection, then DisconnectDone
        Wait,        // until `until` (none: no limit) or until anything is told
        Finished,    // Summary() holds the end
    };
    Type type = Type::Finished;
    std::optional<ShortSendPlan> exchange;
    std::string bytes;
    std::optional<Clock::time_point> until;
};

// A plan or the catalogue names something that does not exist: found before anything is sent.
struct UnknownName {
    plan::SourcePlace place;
    std::string message;
};

namespace detail {
// Out of CPlanRun, so std::optional may hold them while the class is still being declared.
struct PushedMessage {
    std::uint64_t id = 0;
    Clock::time_point at;
    std::string bytes;
    bool smartEvent = false;
    bool picturesKnown = true;
    std::vector<std::string> pictures;
    bool claimed = false;
};
struct Attempt {
    Clock::time_point start;
    int number = 1;
    std::optional<Clock::time_point> sendStart;  // of its long send
    std::string request;
    std::optional<std::string> reply;
    std::chrono::milliseconds elapsed{0};
    std::vector<std::string> failures;
    ErrorKind error = ErrorKind::None;
    // Per pushed expectation: the messages it counted (or, for "no", the one that broke it).
    std::vector<std::vector<std::uint64_t>> matchedIds;
    std::vector<std::optional<std::string>> pushedFailure;
    std::map<std::pair<std::size_t, std::uint64_t>, bool> matchCache;
    CShortSession session;
    std::optional<ShortSendPlan> shortPlan;  // the exchange under way
    std::optional<ShortSendPlan> pairPlan;   // the Set to send next
    bool connectThenSend = false;
    bool composeSend = false;
};
}  // namespace detail

class CPlanRun {
public:
    // The defaults of RunOptions::pushedKept and pushedBodyLimit.
    static constexpr std::size_t kPushedKept = kDefaultPushedKept;
    static constexpr std::size_t kPushedBodyLimit = kDefaultPushedBodyLimit;
    // Requests and replies a step result carries.
    static constexpr std::size_t kExcerptLimit = std::size_t{16} * 1024;

    // catalogue: the short kind (RebuildCatalogue(kLinkShort)); subscriptions come from its data
    // folder's protocol_long. It and observer must outlive the run; observer may be null.
    CPlanRun(std::vector<plan::Plan> plans, RunOptions options, const CCatalogue& catalogue,
             IRunObserver* observer);

    // Every short interface and subscription the plans name, with the values known before the
    // run (names holding a capture are checked when their step runs).
    std::vector<UnknownName> CheckNames() const;

    Action Next(Clock::time_point now);

    void ExchangeDone(Clock::time_point now, const ExchangeResult& result);
    void ConnectDone(Clock::time_point now, bool ok, const std::string& error);
    void SendDone(Clock::time_point now, bool ok, const std::string& error);
    void DisconnectDone(Clock::time_point now);
    // Everything the long connection delivers, in order, with its arrival time.
    void LongMessage(Clock::time_point at, const FramedMessage& message);
    // The pictures saved of the smart event LongMessage told last.
    void SmartEventPictures(Clock::time_point at, const std::vector<std::string>& files);
    void LongNote(Clock::time_point at, const std::string& note);
    void LongClosed(Clock::time_point at);
    // The address the long connection learnt (for subscriptions and {{server_address}}).
    void SetServerAddress(const std::string& address);
    // A stop request: the step under way ends as an error, the rest are skipped.
    void Stop(Clock::time_point now);

    bool Finished() const { return m_phase == Phase::Done; }
    const RunSummary& Summary() const { return m_summary; }
    std::size_t PushedHeld() const { return m_pushed.size(); }
    // Whether the long connection is open as far as the run knows.
    bool LongConnected() const { return m_connected; }

    // Every text handed to observers goes through this: credentials and the password masked.
    std::string Mask(const std::string& text, bool request) const;

private:
    enum class Phase {
        Start,
        NextStep,
        Attempt,
        Exchanging,
        PairExchanging,
        Connecting,
        Sending,
        AwaitReply,
        Disconnecting,
        Waiting,
        Judge,
        Pushed,
        RetryWait,
        Closing,
        Done,
    };
    using PushedMessage = detail::PushedMessage;
    using Attempt = detail::Attempt;
    const plan::Step& CurrentStep() const;
    const plan::Plan& CurrentPlan() const;
    PlanRunInfo& CurrentInfo() { return m_infos[m_runIndex]; }
    std::chrono::system_clock::time_point Wall(Clock::time_point at) const;
    plan::Variables CurrentVariables() const;
    std::chrono::milliseconds ReplyTimeout() const;

    bool AdvanceStep(Clock::time_point now);  // false: the run is over
    void SkipStep(std::size_t index, const char* why, Clock::time_point now);
    std::optional<Action> StartAttempt(Clock::time_point now);
    std::optional<Action> ComposeLongSend(Clock::time_point now);
    std::optional<Action> BeginExchange(Clock::time_point now, ShortSendPlan plan);
    void StepError(ErrorKind kind, std::string message);
    void Judge();
    std::optional<Action> JudgePushed(Clock::time_point now);
    void EndAttempt(Clock::time_point now);
    void FinishStep(Clock::time_point now);
    void FinishRun(Clock::time_point now);
    void Tell(history::Kind kind, history::Direction direction, history::Connection connection,
              Clock::time_point at, const std::string& text, bool request, int status = 0);
    std::optional<std::string> ResolveSubscriptionFile(const std::string& module,
                                                       const std::string& name) const;
    std::optional<std::string> CheckShortName(const std::string& module,
                                              const std::string& name) const;
    plan::PushedView ViewOf(const PushedMessage& message) const;

    std::vector<plan::Plan> m_plans;
    RunOptions m_options;
    const CCatalogue& m_catalogue;
    IRunObserver* m_observer;
    std::vector<std::string> m_secrets;

    Phase m_phase = Phase::Start;
    std::vector<PlanRunInfo> m_infos;  // plan runs in order (plans times repeats)
    std::size_t m_runIndex = 0;
    std::size_t m_stepIndex = 0;  // in the current plan; next to start when in NextStep
    bool m_planStarted = false;
    bool m_bailed = false;
    bool m_stopped = false;
    ErrorKind m_firstError = ErrorKind::None;
    RunSummary m_summary;
    Clock::time_point m_runStart{};
    bool m_closing = false;
    int m_nextAttempt = 1;

    std::optional<Attempt> m_attempt;
    std::optional<Attempt> m_lastFailed;  // while a retry waits
    Clock::time_point m_stepStart{};
    Clock::time_point m_waitUntil{};
    Clock::time_point m_actionStart{};

    plan::Variables m_captures;
    bool m_connected = false;
    std::string m_serverAddress;
    std::optional<Clock::time_point> m_lastLongSendStart;
    std::optional<Clock::time_point> m_lastLongReplyAt;
    std::deque<PushedMessage> m_pushed;
    std::uint64_t m_nextPushedId = 1;
};

// The texts no report may show: the password, its Base64 and the Basic credentials.
std::vector<std::string> SecretsOf(const DeviceSettings& device);

// Glob with * and ?, letter case ignored (ASCII).
bool GlobMatches(const std::string& pattern, const std::string& text);

// A Content-Length line of the header, if any, set to the body's byte count.
std::string FixContentLength(const std::string& request);

}  // namespace runner
