/*
 * Turns long-connection messages, sent requests, short-connection replies and notes into
 * HistoryRecord rows appended to the message history. A received message points at its bytes by
 * its log offset, while sent requests and short replies copy their bytes into the history's spool
 * and point at the place it returns. A smart event's row is held in m_pendingSmart until
 * SmartEventSaved completes it, or until the next Received or Note appends it as it is. Sent and
 * ShortReply append straight away and leave a pending row where it is.
 */
#include "HistoryRecorder.h"

#include <chrono>

using history::Connection;
using history::Direction;
using history::HistoryRecord;
using history::Kind;
using history::Store;

namespace {
// Cuts at the first CR or LF; a message with neither is its own first line.
std::string_view FirstLine(std::string_view message) {
    const std::size_t end = message.find_first_of("\r\n");
    return end == std::string_view::npos ? message : message.substr(0, end);
}
}  // namespace

// Example: "HTTP/1.1 200 OK" passes the "HTTP/" test, skips the spaces after "HTTP/1.1" and reads
// "200". "HTTP/1.1 20 OK" reads only two digits and gives 0. At most three digits are read, so
// "HTTP/1.1 2000" gives 200.
int StartLineStatus(std::string_view message) {
    const std::string_view line = FirstLine(message);
    if (line.substr(0, 5) != "HTTP/") return 0;
    std::size_t at = line.find(' ');
    if (at == std::string_view::npos) return 0;
    while (at < line.size() && line[at] == ' ') ++at;
    int status = 0;
    int digits = 0;
    for (; at < line.size() && digits < 3 && line[at] >= '0' && line[at] <= '9'; ++at, ++digits)
        status = status * 10 + (line[at] - '0');
    return digits == 3 ? status : 0;
}

// Example: "POST /SendAlarmStatus HTTP/1.1" takes the text between the first and second spaces.
// "GET /x" has no second space and takes the rest of the line. A line starting "HTTP/" is a
// reply's and gives an empty path.
std::string StartLinePath(std::string_view message) {
    const std::string_view line = FirstLine(message);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || line.substr(0, 5) == "HTTP/") return {};
    const std::size_t from = space + 1;
    const std::size_t end = line.find(' ', from);
    return std::string(line.substr(from, end == std::string_view::npos ? end : end - from));
}

// System clock truncated to whole milliseconds.
HistoryRecord::TimePoint CHistoryRecorder::Now() {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now());
}

void CHistoryRecorder::Received(const FramedMessage& message, bool smartEvent) {
    // Appends a smart event still waiting before this row, so rows stay in the order they were
    // received.
    FlushSmartEvent();
    HistoryRecord r;
    r.time = Now();
    r.direction = Direction::Received;
    r.connection = Connection::Long;
    r.size = message.bytes.size();
    // Only a message the framer logged gets a place in the log; otherwise the row has a size but
    // no stored bytes.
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
    // The flush at the top left nothing pending, so this never overwrites a row that was not yet
    // appended.
    if (r.kind == Kind::SmartEvent)
        m_pendingSmart = std::move(r);
    else
        m_history.Append(r);
}

void CHistoryRecorder::SmartEventSaved(const SavedPictures& saved) {
    // The row was already appended by a later message, so these pictures are not recorded.
    if (!m_pendingSmart) return;
    m_pendingSmart->smartType = saved.smartType;
    m_pendingSmart->pictures = static_cast<unsigned>(saved.files.size());
    m_pendingSmart->pictureFiles = saved.files;
    FlushSmartEvent();
}

void CHistoryRecorder::FlushSmartEvent() {
    if (!m_pendingSmart) return;
    m_history.Append(*m_pendingSmart);
    // Reset after appending, so a second flush appends nothing.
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

// The row is appended at once, with no flush of a pending smart event.
void CHistoryRecorder::Sent(Connection connection, Kind kind, std::string_view bytes) {
    HistoryRecord r;
    r.time = Now();
    r.direction = Direction::Sent;
    r.connection = connection;
    r.kind = kind;
    r.path = StartLinePath(bytes);
    r.size = bytes.size();
    // When the spool cannot take the bytes, the row keeps its size and path but has no place to
    // read them from.
    if (const auto place = m_history.AppendSpool(bytes)) {
        r.store = Store::Spool;
        r.offset = place->offset;
        r.length = place->length;
    }
    m_history.Append(r);
}

void CHistoryRecorder::ShortReply(Kind kind, std::string_view bytes) {
    HistoryRecord r;
    r.time = Now();
    r.direction = Direction::Received;
    r.connection = Connection::Short;
    r.kind = kind;
    r.status = StartLineStatus(bytes);
    r.size = bytes.size();
    if (const auto place = m_history.AppendSpool(bytes)) {
        r.store = Store::Spool;
        r.offset = place->offset;
        r.length = place->length;
    }
    m_history.Append(r);
}
