/*
 * Turns one long connection's callbacks into printed lines and running counts. Each message, note
 * or close becomes a history record, printed as a JSON line or as a time-stamped text line, with
 * the device name added when one is set. A pushed message above the smart-event threshold is held
 * in m_pendingSmart until the saver reports its pictures, or until any other event arrives, so the
 * message and what was saved from it print together. Counters are atomics raised only after the
 * line is written, and onChange runs after each one, so another thread can wait on Replies, Pushed
 * or Closed. WithNotKept and NotKeptSummary turn the not-kept tally into the final status and the
 * end line.
 */
#include "LongOutput.h"

#include "longconn/DisplayText.h"

// The time is truncated to whole milliseconds of the system clock; fields other than direction,
// connection and kind keep their defaults for the caller to fill.
history::HistoryRecord LongRecord(history::Kind kind, history::Direction direction) {
    history::HistoryRecord r;
    r.time =
        std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    r.direction = direction;
    r.connection = history::Connection::Long;
    r.kind = kind;
    return r;
}

// Only the three statuses that claim the data is all there are replaced. With one picture not
// kept, kExitOk becomes kExitNotKept, while kExitUsage, for example, is returned unchanged. With
// an empty tally every status passes through.
int WithNotKept(int status, const CNotKeptTally& notKept) {
    if (!notKept.Any()) return status;
    return status == kExitOk || status == kExitCheckFailed || status == kExitDeviceClosed
               ? kExitNotKept
               : status;
}

std::string NotKeptSummary(const CNotKeptTally& notKept) {
    if (!notKept.Any()) return {};
    return "; not kept: " + std::to_string(notKept.Pictures()) + " pictures, " +
           std::to_string(notKept.LogBytes()) + " received bytes";
}

// m_saver gets the address of m_counters only for a named device, so each device of a fleet
// numbers its pictures on its own; with no device it gets nullptr. m_device is declared before
// m_saver, so it is already moved in when it is tested here.
CLongOutput::CLongOutput(const CliOptions& options, CPrinter& printer, const std::string& dataDir,
                         std::string device)
    : m_options(options),
      m_printer(printer),
      m_device(std::move(device)),
      m_saver(dataDir, m_device.empty() ? nullptr : &m_counters) {}

void CLongOutput::PrintEvent(const history::HistoryRecord& record, const JsonObject& extra,
                             const std::string& textLine, const std::string* body) {
    if (m_printer.Json()) {
        JsonObject line = history::JsonLine(record);
        line.update(extra);
        if (body) line["text"] = *body;
        if (!m_device.empty()) {
            // Rebuilt so the key order is kind, device, then the rest: a line {kind, time, ...}
            // becomes {kind, device, time, ...}. Values are moved out of line, which is replaced
            // right after.
            JsonObject named = {{"kind", line["kind"]}, {"device", m_device}};
            for (auto it = line.begin(); it != line.end(); ++it)
                if (it.key() != "kind") named[it.key()] = std::move(it.value());
            line = std::move(named);
        }
        m_printer.Object(line);
        return;
    }
    std::string text = "[" + LocalTimeStamp(record.time, false) + "] ";
    if (!m_device.empty()) text += EscapeControls(m_device, false) + ": ";
    text += textLine + "\n";
    // An empty body still adds a newline, which leaves a blank line; a body that already ends in
    // one gets none added.
    if (body) {
        text += *body;
        if (body->empty() || body->back() != '\n') text += "\n";
    }
    m_printer.Text(text);
}

void CLongOutput::Diagnostic(const std::string& message) {
    m_printer.Diagnostic(m_device.empty() ? message : m_device + ": " + message);
}

// With a device, the message goes through Diagnostic to gain the device prefix, and the JSON error
// line is built here so it carries "device"; the printer's own Error would add neither.
void CLongOutput::Error(const std::string& message, int exitStatus) {
    if (m_device.empty()) {
        m_printer.Error(message, exitStatus);
        return;
    }
    Diagnostic(message);
    if (m_printer.Json())
        m_printer.Object(
            {{"kind", "error"}, {"device", m_device}, {"message", message}, {"exit", exitStatus}});
}

void CLongOutput::PrintRequest(const std::string& name, const std::string& file,
                               const std::string& request) {
    history::HistoryRecord r = LongRecord(history::Kind::Request, history::Direction::Sent);
    r.path = history::StartLinePath(request);
    r.size = request.size();
    PrintEvent(r, {{"subscription", name}, {"file", file}},
               "request " + EscapeControls(name, false) + ", " + std::to_string(request.size()) +
                   " bytes (" + EscapeControls(file, false) + ")");
}

void CLongOutput::OnMessage(const FramedMessage& message) {
    // Any held smart event is printed first, so lines stay in arrival order even when its pictures
    // never came.
    FlushSmartEvent();
    const bool reply = message.kind == FramedMessage::Reply;
    history::HistoryRecord r = LongRecord(reply ? history::Kind::Reply : history::Kind::Pushed,
                                          history::Direction::Received);
    r.size = message.Size();
    if (reply)
        r.status = history::StartLineStatus(message.bytes);
    else
        r.path = history::StartLinePath(message.bytes);
    std::string shown = m_options.fullMessages ? message.bytes : ShortenForDisplay(message.bytes);
    // Only pushed messages are held; a reply of any size prints at once. The held record already
    // carries the display text, and nothing is counted until the flush.
    if (!reply && message.Size() > kSmartEventThreshold) {
        r.kind = history::Kind::SmartEvent;
        m_pendingSmart = PendingSmartEvent{std::move(r), std::move(shown)};
        return;
    }
    const char* kind = reply ? "reply" : "pushed";
    PrintEvent(r, JsonObject::object(),
               std::string(kind) + ", " + std::to_string(message.Size()) + " bytes", &shown);
    // Counted after printing, so a waiting thread never stops before the line is out.
    (reply ? m_replies : m_pushed).fetch_add(1);
    Changed();
}

void CLongOutput::OnSmartEvent(const char* body, std::size_t length) {
    Saved(m_saver.SaveSmartEventPictures(body, length), length);
}

void CLongOutput::OnSmartEventInPlace(char* body, std::size_t length) {
    Saved(m_saver.SaveSmartEventPicturesInPlace(body, length), length);
}

// Pictures and not-kept failures are counted even when no message is waiting. The pending event is
// completed and flushed only if one was held, with the body length shown in its text line.
void CLongOutput::Saved(const SavedPictures& saved, std::size_t length) {
    m_pictures.fetch_add(static_cast<long>(saved.files.size()));
    for (const NotKept& failure : saved.notKept) OnNotKept(failure);
    if (!m_pendingSmart) return;
    m_pendingSmart->record.smartType = saved.smartType;
    m_pendingSmart->record.pictures = static_cast<unsigned>(saved.files.size());
    m_pendingSmart->picturesNotKept = saved.notKept.size();
    FlushSmartEvent(length);
}

void CLongOutput::OnNotKept(const NotKept& failure) {
    // Add returns false for a repeat of a failure already reported; the repeat still counts in the
    // tally but prints nothing.
    if (!m_notKept.Add(failure)) return;
    const std::string message = NotKeptMessage(failure);
    Diagnostic(message);
    if (!m_printer.Json()) return;
    JsonObject line = {{"kind", "error"}};
    if (!m_device.empty()) line["device"] = m_device;
    line["message"] = message;
    line["path"] = failure.path;
    line["reason"] = NotKeptReason(failure.error);
    line["exit"] = kExitNotKept;
    m_printer.Object(line);
}

void CLongOutput::FlushSmartEvent(std::optional<std::size_t> bodyLength) {
    if (!m_pendingSmart) return;
    // The event is taken out and the slot cleared before anything is printed.
    const PendingSmartEvent event = std::move(*m_pendingSmart);
    m_pendingSmart.reset();
    // In JSON the record alone tells the event, with smartType and pictures filled in by Saved, so
    // the text line is left empty.
    if (m_printer.Json()) {
        JsonObject extra = JsonObject::object();
        if (event.picturesNotKept > 0) extra["pictures-not-kept"] = event.picturesNotKept;
        PrintEvent(event.record, extra, std::string(), &event.shown);
    } else {
        // The text stays as it was: the message, then what was saved from it.
        PrintEvent(event.record, JsonObject::object(),
                   "pushed, " + std::to_string(event.record.size) + " bytes", &event.shown);
        std::string saved = "pictures saved";
        // With 3 pictures kept and 1 not, the line reads "3 pictures saved, 1 not kept"; when
        // nothing was lost, no count is shown.
        if (event.picturesNotKept > 0)
            saved = std::to_string(event.record.pictures) + " pictures saved, " +
                    std::to_string(event.picturesNotKept) + " not kept";
        // Without a body length, the flush came from another event before the pictures arrived, so
        // only the message line is printed.
        if (bodyLength)
            PrintEvent(event.record, JsonObject::object(),
                       "smart event, " + std::to_string(*bodyLength) + " body bytes: " + saved);
    }
    // Counted after printing and after the pictures are on disk.
    m_pushed.fetch_add(1);
    Changed();
}

void CLongOutput::OnNote(const std::string& note) {
    FlushSmartEvent();
    history::HistoryRecord r = LongRecord(history::Kind::Note, history::Direction::Received);
    r.note = note;
    PrintEvent(r, JsonObject::object(), "note: " + note);
}

void CLongOutput::OnClosedByDevice() {
    FlushSmartEvent();
    Diagnostic(kMsgDeviceClosed);
    history::HistoryRecord r = LongRecord(history::Kind::Closed, history::Direction::Received);
    r.note = kMsgDeviceClosed;
    PrintEvent(r, JsonObject::object(), "closed by the device");
    // Set only after the close line is printed and before onChange, so a thread waiting on Closed
    // sees the line already out.
    m_closed.store(true);
    Changed();
}
