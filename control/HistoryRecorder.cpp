#include "HistoryRecorder.h"

#include <chrono>

#include "codec/Base64.h"

using history::Connection;
using history::Direction;
using history::HistoryRecord;
using history::Kind;
using history::Store;

HistoryRecord::TimePoint CHistoryRecorder::Now() {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now());
}

void CHistoryRecorder::Received(const FramedMessage& message, bool smartEvent) {
    FlushSmartEvent();
    HistoryRecord r;
    r.time = Now();
    r.direction = Direction::Received;
    r.connection = Connection::Long;
    r.size = message.bytes.size();
    if (message.logOffset != FramedMessage::kNoOffset) {
        r.store = Store::Log;
        r.offset = message.logOffset;
        r.length = message.bytes.size();
    }
    if (message.kind == FramedMessage::Reply) {
        r.kind = Kind::Reply;
        r.status = StartLineStatus(message.bytes);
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
    HistoryRecord r;
    r.time = Now();
    r.direction = Direction::Received;
    r.connection = Connection::Long;
    r.kind = kind;
    r.note = text;
    m_history.Append(r);
}

void CHistoryRecorder::Sent(Connection connection, Kind kind, std::string_view bytes) {
    HistoryRecord r;
    r.time = Now();
    r.direction = Direction::Sent;
    r.connection = connection;
    r.kind = kind;
    r.path = StartLinePath(bytes);
    if (connection == Connection::Short) {
        const std::lock_guard<std::mutex> lock(m_shortMutex);
        m_shortPath = r.path;
    }
    AppendSpooled(r, bytes);
}

void CHistoryRecorder::AppendSpooled(HistoryRecord& r, std::string_view bytes) {
    r.size = bytes.size();
    int error = 0;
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
    if (!m_notKept.Add(failure)) return;
    HistoryRecord r;
    r.time = Now();
    r.direction = Direction::Received;
    r.connection = failure.what == NotKeptKind::Log || failure.what == NotKeptKind::Picture
                       ? Connection::Long
                       : Connection::Short;
    r.kind = Kind::Note;
    r.note = NotKeptMessage(failure);
    // Straight in, not after a smart event waiting for its pictures: this may be another
    // thread than the receiver's, and a picture's failure belongs before its event's row.
    m_history.Append(r);
    if (showNote) showNote(r.note);
}

void CHistoryRecorder::ShortReply(Kind kind, std::string_view bytes) {
    HistoryRecord r;
    r.time = Now();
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
    if (password.empty()) return;
    m_history.AddSecret(password);
    m_history.AddSecret(EncodeBase64Text(CBase64{}, password));  // as ModifyPassword carries it
}
