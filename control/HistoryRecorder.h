#pragma once
// Turns what the connections send and receive into rows of the message history. Free of
// widgets: the receiver thread calls it directly, and it never waits for the UI.
#include <chrono>
#include <deque>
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
    // Any thread: a row saying what happened to a connection (a connect, a close, a timeout).
    // It never completes a smart event waiting for its pictures: that is the receiver's.
    void Happened(history::Connection connection, const std::string& text);

    using Clock = std::chrono::system_clock;
    // Any thread: a request as written (its credentials are masked in the spool), stamped when
    // it went out (now when not given); wireSize: the bytes that went out when only the first of
    // them are given. A short connection's reply takes the path of the short request recorded
    // before it; latency: since its request went out, when known.
    void Sent(history::Connection connection, history::Kind kind, std::string_view bytes,
              std::optional<Clock::time_point> when = std::nullopt, std::uint64_t wireSize = 0);
    // Any thread: a password the console fills into requests. Later spooled requests carry it
    // and its Base64 masked where either is the whole text of an element.
    void MaskPassword(const std::string& password);
    void ShortReply(history::Kind kind, std::string_view bytes,
                    std::optional<Clock::time_point> when = std::nullopt,
                    std::optional<std::chrono::milliseconds> latency = std::nullopt);

    // Any thread: a write that failed or fell short. Every one counts; the first of its kind,
    // place and reason becomes a note row and goes to showNote at once.
    void ReportNotKept(const NotKept& failure);
    std::function<void(const std::string& note)> showNote;  // set before any connection
    const CNotKeptTally& NotKeptSoFar() const { return m_notKept; }

private:
    void FlushSmartEvent();  // receiver thread
    static history::HistoryRecord::TimePoint Now();
    static history::HistoryRecord::TimePoint Ms(Clock::time_point when);
    // The bytes into the spool (masked) and r, pointing at them, into the history.
    void AppendSpooled(history::HistoryRecord& r, std::string_view bytes,
                       std::uint64_t wireSize = 0);

    history::CMessageHistory& m_history;
    std::optional<history::HistoryRecord> m_pendingSmart;  // receiver thread only
    std::mutex m_shortMutex;
    std::string m_shortPath;  // of the last short request, for its reply's row
    // When the long connection's unanswered requests went out, oldest first: its replies come
    // in the order of the requests. Bounded; forgotten when the device closes.
    std::mutex m_longMutex;
    std::deque<history::HistoryRecord::TimePoint> m_longPending;
    CNotKeptTally m_notKept;
};
