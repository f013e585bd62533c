/*
 * Runs a long-connection session: it resolves and checks every subscription file, connects once,
 * sends the subscriptions in order and then listens until something stops it. CLongRun owns the
 * connection, whose receiver thread reports into CLongOutput; that output wakes the main thread
 * through CWakeup, and the main thread sleeps in WaitFor on the wakeup descriptor and the stop
 * signals. Between sends, CSubscriptionSequence decides whether to wait for the previous reply,
 * bounded by the reply wait. At the end the receiver is joined, the output flushed, the exit
 * status adjusted and an end record printed.
 */
#include "LongCommand.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "LongOutput.h"
#include "SubscriptionResolve.h"
#include "catalogue/InterfaceFiles.h"
#include "longconn/LongConnection.h"
#include "longconn/Subscription.h"
#include "longconn/SubscriptionSequence.h"
#include "platform/StopSignals.h"
#include "platform/Wakeup.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class StopReason { None, Signal, Output, Events, Closed, Time };

// None has no case of its own and prints as done.
const char* ReasonName(StopReason reason) {
    switch (reason) {
    case StopReason::Signal: return "signal";
    case StopReason::Output: return "output closed";
    case StopReason::Events: return "events";
    case StopReason::Closed: return "closed";
    case StopReason::Time: return "time";
    default: return "done";
    }
}

class CLongRun {
public:
    // By member order m_out is built before m_long, so the pointer handed to the connection
    // already points at a constructed output.
    CLongRun(const CliOptions& options, const std::string& dataDir, CPrinter& printer)
        : m_options(options),
          m_printer(printer),
          m_out(options, printer, dataDir),
          m_long(JoinPath(dataDir, "ApiLog.txt"), &m_out) {
        // Each change the receiver reports wakes WaitFor, which then rechecks its condition and
        // the stop reasons.
        m_out.onChange = [this] { m_wake.Signal(); };
    }
    ~CLongRun() { m_long.CloseLog(); }

    int Run(const std::vector<LongSubscription>& subscriptions);

private:
    enum class Wait { Ready, TimedOut, Stopped };

    bool ConnectOrReport();
    int SendSubscription(const LongSubscription& subscription);  // an exit status
    // Waits for ready() (may be empty: wait for a stop) for at most limit; a stop ends it.
    Wait WaitFor(const std::function<bool()>& ready, std::optional<Clock::time_point> limit);
    StopReason CurrentStop() const;
    void PrintEnd(StopReason reason, int status);

    const CliOptions& m_options;
    CPrinter& m_printer;
    // Points at Run's local CStopSignals only while Run executes; WaitFor and SendSubscription
    // dereference it, so they may be called only from inside Run.
    CStopSignals* m_signals = nullptr;
    std::optional<Clock::time_point> m_deadline;
    platform::CWakeup m_wake;  // lets the receiver wake the main thread without ever blocking
    CLongOutput m_out;         // receiver thread, and the main thread once the receiver is joined
    // Last: destroyed first, so its receiver is joined before anything it calls goes away.
    CLongConnection m_long;
};

// Checks run in a fixed order and the first that holds wins: a signal beats a closed connection,
// and with untilEvents 5 and 5 events pushed the result is Events even if the time is also up.
StopReason CLongRun::CurrentStop() const {
    if (m_signals && m_signals->Received()) return StopReason::Signal;
    // Like a reader's Ctrl-C: "| head" ends the run instead of leaving it deaf.
    if (m_printer.OutputBroken()) return StopReason::Output;
    if (m_options.untilEvents && m_out.Pushed() >= *m_options.untilEvents)
        return StopReason::Events;
    if (m_out.Closed()) return StopReason::Closed;
    if (m_deadline && Clock::now() >= *m_deadline) return StopReason::Time;
    return StopReason::None;
}

// Each pass drains pending wakeups before testing, so a change signalled after the test leaves the
// descriptor readable and ends the next sleep. The sleep lasts until the earlier of limit and the
// run deadline, and the deadline is then reported through CurrentStop as Time.
CLongRun::Wait CLongRun::WaitFor(const std::function<bool()>& ready,
                                 std::optional<Clock::time_point> limit) {
    for (;;) {
        m_wake.Drain();
        if (ready && ready()) return Wait::Ready;
        if (CurrentStop() != StopReason::None) return Wait::Stopped;
        const auto now = Clock::now();
        if (limit && now >= *limit) return Wait::TimedOut;
        std::optional<Clock::time_point> until = m_deadline;
        if (limit && (!until || *limit < *until)) until = limit;
        // For example, 2.3 ms left gives a 3 ms timeout; with neither limit nor deadline, no
        // timeout is given.
        std::optional<std::chrono::milliseconds> timeout;
        // Rounded up so the wait never wakes just short of its limit and spins.
        if (until) timeout = std::chrono::ceil<std::chrono::milliseconds>(*until - now);
        m_signals->Wait(m_wake.Fd(), timeout);
    }
}

void CLongRun::PrintEnd(StopReason reason, int status) {
    const auto now = std::chrono::system_clock::now();
    const CNotKeptTally& notKept = m_out.NotKeptSoFar();
    if (m_printer.Json()) {
        m_printer.Object({{"kind", "end"},
                          {"time", LocalTimeStamp(now, true)},
                          {"reason", ReasonName(reason)},
                          {"replies", m_out.Replies()},
                          {"pushed", m_out.Pushed()},
                          {"pictures-not-kept", notKept.Pictures()},
                          {"bytes-not-kept", notKept.LogBytes()},
                          {"exit", status}});
        return;
    }
    m_printer.Text("[" + LocalTimeStamp(now, false) + "] end (" + ReasonName(reason) + "), " +
                   std::to_string(m_out.Replies()) + " replies, " + std::to_string(m_out.Pushed()) +
                   " pushed" + NotKeptSummary(notKept) + "\n");
}

// On failure, prints up to two errors: the connect result's message when it has one, then the
// generic send failure.
bool CLongRun::ConnectOrReport() {
    const auto result =
        m_long.Connect(m_options.ip, m_options.user, m_options.password, m_options.longPort);
    if (result == CLongConnection::ConnectResult::Ok) return true;
    // SocketFailed has no message of its own, in the window either.
    if (const auto message = ConnectResultMessage(result))
        m_printer.Error(*message, kExitSendFailed);
    // As the window: the send that follows a failed connect fails too.
    m_printer.Error(kMsgSendFail, kExitSendFailed);
    return false;
}

int CLongRun::SendSubscription(const LongSubscription& subscription) {
    // Built with the server address the connection knows at this point, which is why a reply wait
    // precedes later sends.
    const auto request =
        BuildSubscribeRequest(m_options.ip, subscription.name, subscription.file, m_options.user,
                              m_options.password, m_long.ServerAddress());
    if (!request) {
        m_printer.Error("Cannot build the request of " + subscription.file, kExitUnknownInterface);
        return kExitUnknownInterface;
    }
    // A stop taken while waiting for the previous reply sends nothing more.
    if (m_signals->Received()) return kExitOk;
    // Printed before the write: the reply can be on screen before a write returns.
    m_out.PrintRequest(subscription.name, subscription.file, *request);
    // Only Sent and Stopped count as success; TimedOut adds its diagnostic and then shares
    // Failed's error and exit status.
    switch (m_long.Send(*request, m_signals->Fd())) {
    case CLongConnection::SendResult::Sent: return kExitOk;
    case CLongConnection::SendResult::Stopped:
        // Asked for, like a stop in the wait; the connection is closed, part may have gone out.
        m_printer.Diagnostic("Stopped while sending " +
                             SubscriptionLabel(subscription.name, subscription.file) + ".");
        return kExitOk;
    case CLongConnection::SendResult::TimedOut:
        // Whole seconds by integer division: a 2500 ms send timeout prints as 2 s.
        m_printer.Diagnostic("The device took no more of " +
                             SubscriptionLabel(subscription.name, subscription.file) + " within " +
                             std::to_string(m_long.sendTimeoutMs / 1000) + " s.");
        break;
    case CLongConnection::SendResult::Failed: break;
    }
    m_printer.Error(kMsgSendFail, kExitSendFailed);
    return kExitSendFailed;
}

int CLongRun::Run(const std::vector<LongSubscription>& subscriptions) {
    CStopSignals signals;  // before the receiver exists, so it inherits the blocked mask
    m_signals = &signals;
    int status = kExitOk;

    if (!ConnectOrReport()) {
        status = kExitSendFailed;
    } else {
        // Fractional seconds are kept: 1.5 gives a deadline 1.5 s after connecting.
        if (m_options.forSeconds)
            m_deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(*m_options.forSeconds));
        const auto replyWait = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(m_options.replyWaitSeconds));
        CSubscriptionSequence sequence(subscriptions.size(), replyWait);
        // Ends at the first send that returns a non-ok status, or on a stop during a reply wait.
        while (!sequence.AllSent() && status == kExitOk) {
            const std::size_t i = sequence.Next();
            if (sequence.WaitingReply()) {
                // A stop breaks out without sending; a timeout still sends, after the diagnostic
                // below.
                const Wait w = WaitFor([&] { return sequence.ReplyCame(m_out.Replies()); },
                                       sequence.ReplyDeadline());
                if (w == Wait::Stopped) break;
                if (w == Wait::TimedOut) {
                    char seconds[32];
                    // %g drops trailing zeros: a wait of 2.0 prints as 2, and 0.5 as 0.5.
                    std::snprintf(seconds, sizeof seconds, "%g", m_options.replyWaitSeconds);
                    const LongSubscription& before = subscriptions[i - 1];
                    const LongSubscription& now = subscriptions[i];
                    m_printer.Diagnostic(
                        "No reply to " + SubscriptionLabel(before.name, before.file) + " within " +
                        seconds + " s; sending " + SubscriptionLabel(now.name, now.file) +
                        " with the server address known so far.");
                }
            }
            // The sequence is given the reply count just before the send and the time just after
            // it.
            sequence.Sending(m_out.Replies());
            status = SendSubscription(subscriptions[i]);
            sequence.Sent(Clock::now());
        }
        // After the whole sequence, waits with no condition and no limit, so only a stop ends it:
        // a signal, broken output, enough events, a closed connection or the deadline.
        if (status == kExitOk) WaitFor(nullptr, std::nullopt);
    }

    // After a failed connect nothing was waited for, so this is whatever holds at that moment;
    // None prints as done.
    const StopReason reason = CurrentStop();
    // Joins the receiver: a smart event being written is finished, the log holds every byte read.
    m_long.Disconnect();
    m_out.FlushSmartEvent();
    m_long.CloseLog();
    // Only an otherwise ok run is reclassified, closed first: a closed connection gives
    // kExitDeviceClosed even with too few events, and with untilEvents 3 and 2 pushed at the
    // deadline the status is kExitCheckFailed.
    if (status == kExitOk) {
        if (reason == StopReason::Closed)
            status = kExitDeviceClosed;
        else if (m_options.untilEvents && m_out.Pushed() < *m_options.untilEvents)
            status = kExitCheckFailed;
    }
    status = WithNotKept(status, m_out.NotKeptSoFar());
    PrintEnd(reason, status);
    m_signals = nullptr;
    return status;
}

}  // namespace

// Stops at the first argument that fails any of its three checks, printing one error; all checks
// run before any connection, and the result keeps argument order.
std::optional<std::vector<LongSubscription>> ResolveLongSubscriptions(const CliOptions& options,
                                                                      const std::string& dataDir,
                                                                      CPrinter& printer) {
    std::vector<LongSubscription> subscriptions;
    for (const std::string& argument : options.subscriptions) {
        const auto file = ResolveSubscription(dataDir, argument);
        if (!file) {
            printer.Error("Unknown subscription: " + argument, kExitUnknownInterface);
            return std::nullopt;
        }
        // Checked before connecting, so a typo never leaves half a sequence sent.
        if (const auto checked = CheckRequestFile(*file); !checked) {
            printer.Error(RequestFileMessage(checked.error()), kExitUnknownInterface);
            return std::nullopt;
        }
        if (!LoadProtocolFile(*file)) {
            printer.Error("Cannot read the subscription file " + *file + " (missing or empty)",
                          kExitUnknownInterface);
            return std::nullopt;
        }
        subscriptions.push_back({*file, InterfaceNameFromPath(*file)});
    }
    return subscriptions;
}

int RunLong(const CliOptions& options, const std::string& dataDir, CPrinter& printer) {
    const auto subscriptions = ResolveLongSubscriptions(options, dataDir, printer);
    if (!subscriptions) return kExitUnknownInterface;
    CLongRun run(options, dataDir, printer);
    return run.Run(*subscriptions);
}
