#pragma once
// Turns what the connections send and receive into rows of the message history. Free of
// widgets: the receiver thread calls it directly, and it never waits for the UI.
#include <optional>
#include <string>
#include <string_view>

#include "events/SmartEvent.h"
#include "history/MessageHistory.h"
#include "longconn/MessageFramer.h"

// The status of a reply's start line ("HTTP/1.1 200 OK" -> 200), 0 when it has none; the path
// of a request's ("POST /SendAlarmStatus HTTP/1.1" -> "/SendAlarmStatus"), empty when none.
int StartLineStatus(std::string_view message);
std::string StartLinePath(std::string_view message);

class CHistoryRecorder {
public:
    explicit CHistoryRecorder(history::CMessageHistory& history) : m_history(history) {}

    // Receiver thread. A smart event's row waits for SmartEventSaved, so that it is complete
    // (smart type, pictures) when it appears; anything else received first completes it as is.
    void Received(const FramedMessage& message, bool smartEvent);
    void SmartEventSaved(const SavedPictures& saved);
    void Note(const std::string& text, history::Kind kind = history::Kind::Note);

    // Any thread: a request as written (its credentials are masked in the spool), and a short
    // connection's reply.
    void Sent(history::Connection connection, history::Kind kind, std::string_view bytes);
    void ShortReply(history::Kind kind, std::string_view bytes);

private:
    void FlushSmartEvent();  // receiver thread
    static history::HistoryRecord::TimePoint Now();

    history::CMessageHistory& m_history;
    std::optional<history::HistoryRecord> m_pendingSmart;  // receiver thread only
};
