#pragma once
// Turns what the connections send and receive into rows of the message history. Free of
// widgets: the receiver thread calls it directly, and it never waits for the UI.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/NotKept.h"
#include "events/SmartEvent.h"
#include "history/JsonLine.h"
#include "history/MessageHistory.h"
#include "longconn/MessageFramer.h"

using history::StartLinePath;
using history::StartLineStatus;

class CHistoryRecorder {
public:
    explicit CHistoryRecorder(history::CMessageHistory& history) : m_history(history) {}

    // Receiver thread. A smart event's row waits for SmartEventSaved, so that it is complete
    // (smart type, pictures) when it appears; anything else received first completes it as is.
    void Received(const FramedMessage& message, bool smartEvent);
    void SmartEventSaved(const SavedPictures& saved);
    void Note(const std::string& text, history::Kind kind = history::Kind::Note);

    // Any thread: a request as written (its credentials are masked in the spool), and a short
    // connection's reply, which takes the path of the short request recorded before it.
    void Sent(history::Connection connection, history::Kind kind, std::string_view bytes);
    // Any thread: a password the console fills into requests. Later spooled requests carry it
    // and its Base64 masked where either is the whole text of an element.
    void MaskPassword(const std::string& password);
    void ShortReply(history::Kind kind, std::string_view bytes);

    // Any thread: a write that failed or fell short. Every one counts; the first of its kind,
    // place and reason becomes a note row and goes to showNote at once.
    void ReportNotKept(const NotKept& failure);
    std::function<void(const std::string& note)> showNote;  // set before any connection
    const CNotKeptTally& NotKeptSoFar() const { return m_notKept; }

private:
    void FlushSmartEvent();  // receiver thread
    static history::HistoryRecord::TimePoint Now();
    // The bytes into the spool (masked) and r, pointing at them, into the history.
    void AppendSpooled(history::HistoryRecord& r, std::string_view bytes);

    history::CMessageHistory& m_history;
    std::optional<history::HistoryRecord> m_pendingSmart;  // receiver thread only
    std::mutex m_shortMutex;
    std::string m_shortPath;  // of the last short request, for its reply's row
    CNotKeptTally m_notKept;
};
