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
#include "history/JsonLine.h"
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
    // One line: with --json the record's fields (as the window's history exports them), then
    // extra and the body as "text"; as text "[time] textLine" and the body.
    void PrintEvent(const history::HistoryRecord& record, const JsonObject& extra,
                    const std::string& textLine, const std::string* body = nullptr);
    // A pushed message over the smart-event threshold waits for its pictures, so that one line
    // tells the whole event; anything else that comes first prints it as it is.
    void FlushSmartEvent(std::optional<std::size_t> bodyLength = std::nullopt);
    void PrintEnd(StopReason reason, int status);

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
    struct PendingSmartEvent {
        history::HistoryRecord record;
        std::string shown;
    };
    std::optional<PendingSmartEvent> m_pendingSmart;  // receiver thread only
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

history::HistoryRecord::TimePoint Now() {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now());
}

history::HistoryRecord LongRecord(history::Kind kind, history::Direction direction) {
    history::HistoryRecord r;
    r.time = Now();
    r.direction = direction;
    r.connection = history::Connection::Long;
    r.kind = kind;
    return r;
}

void CLongRun::PrintEvent(const history::HistoryRecord& record, const JsonObject& extra,
                          const std::string& textLine, const std::string* body) {
    if (m_printer.Json()) {
        JsonObject line = history::JsonLine(record);
        line.update(extra);
        if (body) line["text"] = *body;
        m_printer.Object(line);
        return;
    }
    std::string text = "[" + LocalTimeStamp(record.time, false) + "] " + textLine + "\n";
    if (body) {
        text += *body;
        if (body->empty() || body->back() != '\n') text += "\n";
    }
    m_printer.Text(text);
}

void CLongRun::OnMessage(const FramedMessage& message) {
    FlushSmartEvent();
    const bool reply = message.kind == FramedMessage::Reply;
    history::HistoryRecord r = LongRecord(reply ? history::Kind::Reply : history::Kind::Pushed,
                                          history::Direction::Received);
    r.size = message.bytes.size();
    if (reply)
        r.status = history::StartLineStatus(message.bytes);
    else
        r.path = history::StartLinePath(message.bytes);
    std::string shown = m_options.fullMessages ? message.bytes : ShortenForDisplay(message.bytes);
    if (!reply && message.bytes.size() > kSmartEventThreshold) {
        r.kind = history::Kind::SmartEvent;
        m_pendingSmart = PendingSmartEvent{std::move(r), std::move(shown)};
        return;
    }
    const char* kind = reply ? "reply" : "pushed";
    PrintEvent(r, JsonObject::object(),
               std::string(kind) + ", " + std::to_string(message.bytes.size()) + " bytes", &shown);
    // Counted after printing, so the main thread never stops before the line is out.
    (reply ? m_replies : m_pushed).fetch_add(1);
    m_wake.Wake();
}

void CLongRun::OnSmartEvent(const char* body, std::size_t length) {
    const SavedPictures saved = m_saver.SaveSmartEventPictures(body, length);
    if (!m_pendingSmart) return;
    m_pendingSmart->record.smartType = saved.smartType;
    m_pendingSmart->record.pictures = static_cast<unsigned>(saved.files.size());
    FlushSmartEvent(length);
}

void CLongRun::FlushSmartEvent(std::optional<std::size_t> bodyLength) {
    if (!m_pendingSmart) return;
    const PendingSmartEvent event = std::move(*m_pendingSmart);
    m_pendingSmart.reset();
    if (m_printer.Json()) {
        PrintEvent(event.record, JsonObject::object(), std::string(), &event.shown);
    } else {
        // The text stays as it was: the message, then what was saved from it.
        PrintEvent(event.record, JsonObject::object(),
                   "pushed, " + std::to_string(event.record.size) + " bytes", &event.shown);
        if (bodyLength)
            PrintEvent(
                event.record, JsonObject::object(),
                "smart event, " + std::to_string(*bodyLength) + " body bytes: pictures saved");
    }
    // Counted after printing and after the pictures are on disk.
    m_pushed.fetch_add(1);
    m_wake.Wake();
}

void CLongRun::OnNote(const std::string& note) {
    FlushSmartEvent();
    history::HistoryRecord r = LongRecord(history::Kind::Note, history::Direction::Received);
    r.note = note;
    PrintEvent(r, JsonObject::object(), "note: " + note);
}

void CLongRun::OnClosedByDevice() {
    FlushSmartEvent();
    m_printer.Diagnostic(kMsgDeviceClosed);
    history::HistoryRecord r = LongRecord(history::Kind::Closed, history::Direction::Received);
    r.note = kMsgDeviceClosed;
    PrintEvent(r, JsonObject::object(), "closed by the device");
    m_closed.store(true);
    m_wake.Wake();
}

void CLongRun::PrintEnd(StopReason reason, int status) {
    const auto now = std::chrono::system_clock::now();
    if (m_printer.Json()) {
        m_printer.Object({{"kind", "end"},
                          {"time", LocalTimeStamp(now, true)},
                          {"reason", ReasonName(reason)},
                          {"replies", m_replies.load()},
                          {"pushed", m_pushed.load()},
                          {"exit", status}});
        return;
    }
    m_printer.Text("[" + LocalTimeStamp(now, false) + "] end (" + ReasonName(reason) + "), " +
                   std::to_string(m_replies.load()) + " replies, " +
                   std::to_string(m_pushed.load()) + " pushed\n");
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
    history::HistoryRecord r = LongRecord(history::Kind::Request, history::Direction::Sent);
    r.path = history::StartLinePath(*request);
    r.size = request->size();
    // Its text is left out: the Authorization value is the password in Base64.
    PrintEvent(r, {{"subscription", subscription.name}, {"file", subscription.file}},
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
    FlushSmartEvent();
    m_long.CloseLog();
    if (status == kExitOk) {
        if (reason == StopReason::Closed)
            status = kExitDeviceClosed;
        else if (m_options.untilEvents && m_pushed.load() < *m_options.untilEvents)
            status = kExitCheckFailed;
    }
    PrintEnd(reason, status);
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
