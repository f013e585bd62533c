#pragma once
// What "long" prints of one device's connection: every reply, pushed message, smart event, note
// and close as it arrives, the requests sent, and the counts for the end. "fleet ... long" uses
// one per device, each naming its device on every line.
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "CliOptions.h"
#include "Printer.h"
#include "events/SmartEvent.h"
#include "history/JsonLine.h"
#include "longconn/LongConnection.h"

class CLongOutput : public ILongConnectionSink {
public:
    // Pictures are saved under dataDir. device: empty for "long" alone; otherwise JSON lines
    // carry it right after "kind", text lines after the time, and standard error before each
    // message.
    CLongOutput(const CliOptions& options, CPrinter& printer, const std::string& dataDir,
                std::string device = {});

    // Called after each line that changes a count or the closed flag (on the receiving thread),
    // so a waiting thread can look again.
    std::function<void()> onChange;

    // The request line, printed before the request's first byte goes out; its text is left out
    // (the Authorization value is the password in Base64).
    void PrintRequest(const std::string& name, const std::string& file, const std::string& request);
    // With --json the record's fields (as the window's history exports them), then extra and
    // the body as "text"; as text "[time] textLine" and the body.
    void PrintEvent(const history::HistoryRecord& record, const JsonObject& extra,
                    const std::string& textLine, const std::string* body = nullptr);
    void Diagnostic(const std::string& message);
    void Error(const std::string& message, int exitStatus);
    // A pushed message over the smart-event threshold waits for its pictures, so that one line
    // tells the whole event; anything else that comes first prints it as it is.
    void FlushSmartEvent(std::optional<std::size_t> bodyLength = std::nullopt);

    // Readable from any thread.
    long Replies() const { return m_replies.load(); }
    long Pushed() const { return m_pushed.load(); }
    long Pictures() const { return m_pictures.load(); }
    bool Closed() const { return m_closed.load(); }
    // What could not be kept on disk (log bytes, pictures); any makes the run's status 9.
    const CNotKeptTally& NotKeptSoFar() const { return m_notKept; }

    void OnMessage(const FramedMessage& message) override;
    void OnSmartEvent(const char* body, std::size_t length) override;
    // The same for a body that is the caller's to change: no copy of it is made.
    void OnSmartEventInPlace(char* body, std::size_t length);
    void OnNote(const std::string& note) override;
    void OnClosedByDevice() override;
    // The first failure of each kind, place and reason goes at once to standard error (and
    // with --json as an "error" line); every one counts.
    void OnNotKept(const NotKept& failure) override;

private:
    void Saved(const SavedPictures& saved, std::size_t length);
    void Changed() {
        if (onChange) onChange();
    }

    const CliOptions& m_options;
    CPrinter& m_printer;
    std::string m_device;
    // One device of several numbers its pictures from 1, as it would alone.
    PictureCounters m_counters;
    CSmartEventSaver m_saver;
    std::atomic<long> m_replies{0};
    std::atomic<long> m_pushed{0};
    std::atomic<long> m_pictures{0};
    std::atomic<bool> m_closed{false};
    CNotKeptTally m_notKept;
    struct PendingSmartEvent {
        history::HistoryRecord record;
        std::string shown;
        std::size_t picturesNotKept = 0;
    };
    std::optional<PendingSmartEvent> m_pendingSmart;  // receiving thread only
};

// The run's status once what could not be kept is counted: 9 takes the place of 0, 1 and 6,
// which would say the data is there; any other failure says more and stays.
int WithNotKept(int status, const CNotKeptTally& notKept);
// "; not kept: 2 pictures, 4096 received bytes" for the end line, or "" when all was kept.
std::string NotKeptSummary(const CNotKeptTally& notKept);

// A record of the long connection stamped now.
history::HistoryRecord LongRecord(history::Kind kind, history::Direction direction);
