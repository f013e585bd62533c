#include "LongCommand.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "StopSignals.h"
#include "SubscriptionResolve.h"
#include "catalogue/InterfaceFiles.h"
#include "events/SmartEvent.h"
#include "longconn/DisplayText.h"
#include "longconn/LongConnection.h"
#include "longconn/Subscription.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Subscription {
    std::string file;
    std::string name;  // from the whole path, as the window takes it
};

// Lets the receiver wake the main thread without ever blocking.
class CWakePipe {
public:
    CWakePipe() {
        if (::pipe2(m_fd, O_NONBLOCK | O_CLOEXEC) != 0) m_fd[0] = m_fd[1] = -1;
    }
    ~CWakePipe() {
        for (int fd : m_fd)
            if (fd >= 0) ::close(fd);
    }
    CWakePipe(const CWakePipe&) = delete;
    CWakePipe& operator=(const CWakePipe&) = delete;

    void Wake() {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_fd[1], &byte, 1);  // full pipe: already awake
    }
    void Drain() {
        char buffer[256];
        while (::read(m_fd[0], buffer, sizeof buffer) > 0) {
        }
    }
    int ReadFd() const { return m_fd[0]; }

private:
    int m_fd[2] = {-1, -1};
};

enum class StopReason { None, Signal, Output, Events, Closed, Time };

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

class CLongRun : private ILongConnectionSink {
public:
    CLongRun(const CliOptions& options, const std::string& dataDir, CPrinter& printer)
        : m_options(options),
          m_printer(printer),
          m_saver(dataDir),
          m_long(JoinPath(dataDir, "ApiLog.txt"), this) {}
    ~CLongRun() override { m_long.CloseLog(); }

    int Run(const std::vector<Subscription>& subscriptions);

private:
    enum class Wait { Ready, TimedOut, Stopped };

    bool ConnectOrReport();
    int SendSubscription(const Subscription& subscription);  // an exit status
    // Waits for ready() (may be empty: wait for a stop) for at most limit; a stop ends it.
    Wait WaitFor(const std::function<bool()>& ready, std::optional<Clock::time_point> limit);
    StopReason CurrentStop() const;
    void PrintEvent(const char* kind, const JsonObject& fields, const std::string& textLine,
                    const std::string* body = nullptr);

    void OnMessage(const FramedMessage& message) override;
    void OnSmartEvent(const char* body, std::size_t length) override;
    void OnNote(const std::string& note) override;
    void OnClosedByDevice() override;

    const CliOptions& m_options;
    CPrinter& m_printer;
    CStopSignals* m_signals = nullptr;
    std::optional<Clock::time_point> m_deadline;
    std::atomic<long> m_replies{0};
    std::atomic<long> m_pushed{0};
    std::atomic<bool> m_closed{false};
    CWakePipe m_wake;
    CSmartEventSaver m_saver;
    // Last: destroyed first, so its receiver is joined before anything it calls goes away.
    CLongConnection m_long;
};

StopReason CLongRun::CurrentStop() const {
    if (m_signals && m_signals->Received()) return StopReason::Signal;
    // Like a reader's Ctrl-C: "| head" ends the run instead of leaving it deaf.
    if (m_printer.OutputBroken()) return StopReason::Output;
    if (m_options.untilEvents && m_pushed.load() >= *m_options.untilEvents)
        return StopReason::Events;
    if (m_closed.load()) return StopReason::Closed;
    if (m_deadline && Clock::now() >= *m_deadline) return StopReason::Time;
    return StopReason::None;
}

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
        std::optional<std::chrono::milliseconds> timeout;
        // Rounded up so the wait never wakes just short of its limit and spins.
        if (until) timeout = std::chrono::ceil<std::chrono::milliseconds>(*until - now);
        m_signals->Wait(m_wake.ReadFd(), timeout);
    }
}

void CLongRun::PrintEvent(const char* kind, const JsonObject& fields, const std::string& textLine,
                          const std::string* body) {
    const auto now = std::chrono::system_clock::now();
    if (m_printer.Json()) {
        JsonObject line = {{"kind", kind}, {"time", LocalTimeStamp(now, true)}};
        line.update(fields);
        if (body) line["text"] = *body;
        m_printer.Object(line);
        return;
    }
    std::string text = "[" + LocalTimeStamp(now, false) + "] " + textLine + "\n";
    if (body) {
        text += *body;
        if (body->empty() || body->back() != '\n') text += "\n";
    }
    m_printer.Text(text);
}

void CLongRun::OnMessage(const FramedMessage& message) {
    const bool reply = message.kind == FramedMessage::Reply;
    const std::string shown =
        m_options.fullMessages ? message.bytes : ShortenForDisplay(message.bytes);
    const char* kind = reply ? "reply" : "pushed";
    PrintEvent(kind, {{"length", message.bytes.size()}},
               std::string(kind) + ", " + std::to_string(message.bytes.size()) + " bytes", &shown);
    // Counted after printing, so the main thread never stops before the line is out. A smart
    // event's pictures are written after this; the join in Disconnect waits for them.
    (reply ? m_replies : m_pushed).fetch_add(1);
    m_wake.Wake();
}

void CLongRun::OnSmartEvent(const char* body, std::size_t length) {
    m_saver.SaveSmartEventPictures(body, length);
    PrintEvent("smart-event", {{"length", length}},
               "smart event, " + std::to_string(length) + " body bytes: pictures saved");
}

void CLongRun::OnNote(const std::string& note) {
    PrintEvent("note", {{"note", note}}, "note: " + note);
}

void CLongRun::OnClosedByDevice() {
    m_printer.Diagnostic(kMsgDeviceClosed);
    PrintEvent("closed", JsonObject::object(), "closed by the device");
    m_closed.store(true);
    m_wake.Wake();
}

bool CLongRun::ConnectOrReport() {
    const auto result =
        m_long.Connect(m_options.ip, m_options.user, m_options.password, m_options.longPort);
    if (result == CLongConnection::ConnectResult::Ok) return true;
    // SocketFailed has no message of its own, in the window either.
    if (const char* message = ConnectResultMessage(result); *message)
        m_printer.Error(message, kExitSendFailed);
    // As the window: the send that follows a failed connect fails too.
    m_printer.Error(kMsgSendFail, kExitSendFailed);
    return false;
}

int CLongRun::SendSubscription(const Subscription& subscription) {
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
    PrintEvent("request",
               {{"subscription", subscription.name},
                {"file", subscription.file},
                {"length", request->size()}},
               "request " + EscapeControls(subscription.name, false) + ", " +
                   std::to_string(request->size()) + " bytes (" +
                   EscapeControls(subscription.file, false) + ")");
    switch (m_long.Send(*request, m_signals->Fd())) {
    case CLongConnection::SendResult::Sent: return kExitOk;
    case CLongConnection::SendResult::Stopped:
        // Asked for, like a stop in the wait; the connection is closed, part may have gone out.
        m_printer.Diagnostic("Stopped while sending " + subscription.name + ".");
        return kExitOk;
    case CLongConnection::SendResult::TimedOut:
        m_printer.Diagnostic("The device took no more of " + subscription.name + " within " +
                             std::to_string(m_long.sendTimeoutMs / 1000) + " s.");
        break;
    case CLongConnection::SendResult::Failed: break;
    }
    m_printer.Error(kMsgSendFail, kExitSendFailed);
    return kExitSendFailed;
}

int CLongRun::Run(const std::vector<Subscription>& subscriptions) {
    CStopSignals signals;  // before the receiver exists, so it inherits the blocked mask
    m_signals = &signals;
    int status = kExitOk;

    if (!ConnectOrReport()) {
        status = kExitSendFailed;
    } else {
        if (m_options.forSeconds)
            m_deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(*m_options.forSeconds));
        const auto replyWait = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(m_options.replyWaitSeconds));
        long repliesBefore = 0;
        for (std::size_t i = 0; i < subscriptions.size() && status == kExitOk; ++i) {
            if (i > 0) {
                // The reply to the previous request may teach the server address.
                const Wait w = WaitFor([&] { return m_replies.load() > repliesBefore; },
                                       Clock::now() + replyWait);
                if (w == Wait::Stopped) break;
                if (w == Wait::TimedOut) {
                    char seconds[32];
                    std::snprintf(seconds, sizeof seconds, "%g", m_options.replyWaitSeconds);
                    m_printer.Diagnostic("No reply to " + subscriptions[i - 1].name + " within " +
                                         seconds + " s; sending " + subscriptions[i].name +
                                         " with the server address known so far.");
                }
            }
            repliesBefore = m_replies.load();
            status = SendSubscription(subscriptions[i]);
        }
        if (status == kExitOk) WaitFor(nullptr, std::nullopt);
    }

    const StopReason reason = CurrentStop();
    // Joins the receiver: a smart event being written is finished, the log holds every byte read.
    m_long.Disconnect();
    m_long.CloseLog();
    if (status == kExitOk) {
        if (reason == StopReason::Closed)
            status = kExitDeviceClosed;
        else if (m_options.untilEvents && m_pushed.load() < *m_options.untilEvents)
            status = kExitCheckFailed;
    }
    PrintEvent("end",
               {{"reason", ReasonName(reason)},
                {"replies", m_replies.load()},
                {"pushed", m_pushed.load()},
                {"exit", status}},
               std::string("end (") + ReasonName(reason) + "), " +
                   std::to_string(m_replies.load()) + " replies, " +
                   std::to_string(m_pushed.load()) + " pushed");
    m_signals = nullptr;
    return status;
}

}  // namespace

int RunLong(const CliOptions& options, const std::string& dataDir, CPrinter& printer) {
    std::vector<Subscription> subscriptions;
    for (const std::string& argument : options.subscriptions) {
        const auto file = ResolveSubscription(dataDir, argument);
        if (!file) {
            printer.Error("Unknown subscription: " + argument, kExitUnknownInterface);
            return kExitUnknownInterface;
        }
        // Checked before connecting, so a typo never leaves half a sequence sent.
        if (const std::string refusal = RequestFileRefusal(*file); !refusal.empty()) {
            printer.Error(refusal, kExitUnknownInterface);
            return kExitUnknownInterface;
        }
        if (!LoadProtocolFile(*file)) {
            printer.Error("Cannot read the subscription file " + *file + " (missing or empty)",
                          kExitUnknownInterface);
            return kExitUnknownInterface;
        }
        subscriptions.push_back({*file, InterfaceNameFromPath(*file)});
    }
    CLongRun run(options, dataDir, printer);
    return run.Run(subscriptions);
}
