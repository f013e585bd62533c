/*
 * Turns the traffic of the long and short connections into rows appended to CMessageHistory. A
 * smart event's row waits in m_pendingSmart until SmartEventSaved adds its pictures, or until
 * another receiver-thread row flushes it first. Each long request's send time is queued in
 * m_longPending, and each long reply takes the oldest one for its latency. Each short request's
 * path is kept for the reply that follows. Requests and short replies pass through AppendSpooled,
 * which stores their bytes in the spool and points the row at them.
 */
#include "HistoryRecorder.h"

#include <algorithm>
#include <chrono>

#include "codec/Base64.h"

using history::Connection;
using history::Direction;
using history::HistoryRecord;
using history::Kind;
using history::Store;

namespace {
// When this many long requests are unanswered, the oldest send time is dropped to make room.
constexpr std::size_t kLongPendingLimit = 256;
}

HistoryRecord::TimePoint CHistoryRecorder::Ms(Clock::time_point when) {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(when);
}

HistoryRecord::TimePoint CHistoryRecorder::Now() { return Ms(Clock::now()); }

void CHistoryRecorder::Received(const FramedMessage& message, bool smartEvent) {
    // Flushed first, so a smart event still waiting for pictures keeps its place before this row.
    FlushSmartEvent();
    HistoryRecord r;
    r.time = Now();
    r.direction = Direction::Received;
    r.connection = Connection::Long;
    r.size = message.bytes.size();
    // Only bytes that went into the log get a place in the row. Otherwise the row has a size but
    // no stored bytes.
    if (message.logOffset != FramedMessage::kNoOffset) {
        r.store = Store::Log;
        r.offset = message.logOffset;
        r.length = message.bytes.size();
    }
    if (message.kind == FramedMessage::Reply) {
        r.kind = Kind::Reply;
        r.status = StartLineStatus(message.bytes);
        const std::lock_guard<std::mutex> lock(m_longMutex);
        if (!m_longPending.empty()) {
            // A request sent at 1000 ms and answered at 1250 ms gives 250. A reply stamped before
            // its request, as can happen when the system clock steps back, gives 0.
            r.latencyMs = std::max<std::int64_t>(0, (r.time - m_longPending.front()).count());
            m_longPending.pop_front();
        }
    } else {
        r.kind = smartEvent ? Kind::SmartEvent : Kind::Pushed;
        r.path = StartLinePath(message.bytes);
    }
    if (r.kind == Kind::SmartEvent)
        m_pendingSmart = std::move(r);
    else
        m_history.Append(r);
}

void CHistoryRecorder::SmartEventSaved(const SavedPictures& saved) {
    for (const NotKept& failure : saved.notKept) ReportNotKept(failure);
    // The failures above are reported even when no event waits. Without a waiting event, the
    // pictures go into no row.
    if (!m_pendingSmart) return;
    m_pendingSmart->smartType = saved.smartType;
    m_pendingSmart->pictures = static_cast<unsigned>(saved.files.size());
    m_pendingSmart->pictureFiles = saved.files;
    FlushSmartEvent();
}

void CHistoryRecorder::FlushSmartEvent() {
    if (!m_pendingSmart) return;
    m_history.Append(*m_pendingSmart);
    m_pendingSmart.reset();
}

void CHistoryRecorder::Note(const std::string& text, Kind kind) {
    FlushSmartEvent();
    if (kind == Kind::Closed) {
        const std::lock_guard<std::mutex> lock(m_longMutex);
        m_longPending.clear();  // no reply comes for them now
    }
    HistoryRecord r;
    r.time = Now();
    r.direction = Direction::Received;
    r.connection = Connection::Long;
    r.kind = kind;
    r.note = text;
    m_history.Append(r);
}

void CHistoryRecorder::Happened(Connection connection, const std::string& text) {
    HistoryRecord r;
    r.time = Now();
    r.direction = Direction::Received;
    r.connection = connection;
    r.kind = Kind::Note;
    r.note = text;
    m_history.Append(r);
}

void CHistoryRecorder::Sent(Connection connection, Kind kind, std::string_view bytes,
                            std::optional<Clock::time_point> when, std::uint64_t wireSize) {
    HistoryRecord r;
    r.time = when ? Ms(*when) : Now();
    r.direction = Direction::Sent;
    r.connection = connection;
    r.kind = kind;
    r.path = StartLinePath(bytes);
    if (connection == Connection::Short) {
        const std::lock_guard<std::mutex> lock(m_shortMutex);
        m_shortPath = r.path;
    } else {
        const std::lock_guard<std::mutex> lock(m_longMutex);
        if (m_longPending.size() == kLongPendingLimit) m_longPending.pop_front();
        m_longPending.push_back(r.time);
    }
    AppendSpooled(r, bytes, wireSize);
}

void CHistoryRecorder::AppendSpooled(HistoryRecord& r, std::string_view bytes,
                                     std::uint64_t wireSize) {
    // A request given as 512 bytes with wireSize 40000 is recorded as 40000. With wireSize 0, the
    // given length counts.
    r.size = std::max<std::uint64_t>(bytes.size(), wireSize);
    int error = 0;
    // When the spool write fails, the row is still appended, but without a stored place.
    if (const auto place = m_history.AppendSpool(bytes, &error)) {
        r.store = Store::Spool;
        r.offset = place->offset;
        r.length = place->length;
    } else {
        ReportNotKept({NotKeptKind::Spool, m_history.SpoolPath(), error, bytes.size()});
    }
    m_history.Append(r);
}

void CHistoryRecorder::ReportNotKept(const NotKept& failure) {
    // Add returns false for a failure already reported, so repeats are counted but make no row.
    if (!m_notKept.Add(failure)) return;
    HistoryRecord r;
    r.time = Now();
    r.direction = Direction::Received;
    // Log and picture failures are shown under the long connection, and every other kind under the
    // short one.
    r.connection = failure.what == NotKeptKind::Log || failure.what == NotKeptKind::Picture
                       ? Connection::Long
                       : Connection::Short;
    r.kind = Kind::Note;
    r.note = NotKeptMessage(failure);
    // Straight in, not after a smart event waiting for its pictures: this may be another
    // thread than the receiver's, and a picture's failure belongs before its event's row.
    m_history.Append(r);
    // showNote may be left unset.
    if (showNote) showNote(r.note);
}

void CHistoryRecorder::ShortReply(Kind kind, std::string_view bytes,
                                  std::optional<Clock::time_point> when,
                                  std::optional<std::chrono::milliseconds> latency) {
    HistoryRecord r;
    r.time = when ? Ms(*when) : Now();
    if (latency) r.latencyMs = std::max<std::int64_t>(0, latency->count());
    r.direction = Direction::Received;
    r.connection = Connection::Short;
    r.kind = kind;
    r.status = StartLineStatus(bytes);
    {
        // A reply names no path: the request's tells which interface answered.
        const std::lock_guard<std::mutex> lock(m_shortMutex);
        r.path = m_shortPath;
    }
    AppendSpooled(r, bytes);
}

void CHistoryRecorder::MaskPassword(const std::string& password) {
    // An empty password is never added as a secret.
    if (password.empty()) return;
    m_history.AddSecret(password);
    m_history.AddSecret(EncodeBase64Text(CBase64{}, password));  // as ModifyPassword carries it
}
