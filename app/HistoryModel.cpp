/*
 * Presents the message history to a table view and reads each record from the history only when a
 * cell is drawn, so no row is copied. m_seen counts the history rows the model has taken in.
 * Without a filter the visible rows are simply history indexes 0 to m_seen-1. With a filter,
 * m_visible holds the matching history indexes in ascending order. Refresh appends rows that
 * arrived since the last call, SetFilter rebuilds the list under a model reset, and Clear empties
 * both the history and the model; HistoryIndex and RowOf translate between view rows and history
 * indexes.
 */
#include "HistoryModel.h"

#include <QDateTime>
#include <algorithm>

using history::HistoryRecord;
using history::Kind;

QStringList CHistoryModel::KindFilterNames() {
    return {tr("All kinds"), tr("Requests"),     tr("Replies"),
            tr("Pushed"),    tr("Smart events"), tr("Notes")};
}

// m_seen starts at the history's current count, so rows already recorded are part of the first
// rowCount rather than reported later as inserts.
CHistoryModel::CHistoryModel(history::CMessageHistory& history, QObject* parent)
    : QAbstractTableModel(parent), m_history(history) {
    m_seen = m_history.Count();
}

int CHistoryModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    // The count comes from m_seen, not the history's live count, so rows the receiver appends stay
    // out of the view until Refresh announces them with beginInsertRows.
    return static_cast<int>(Filtering() ? m_visible.size() : m_seen);
}

int CHistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

std::size_t CHistoryModel::HistoryIndex(int row) const {
    // No bounds check: row must be a visible row, below rowCount().
    return Filtering() ? m_visible[static_cast<std::size_t>(row)] : static_cast<std::size_t>(row);
}

// Note and Closed both show their note text; every other kind puts a word before its path, status
// or smart type. The last return covers a kind value outside the switch.
QString CHistoryModel::Describe(const HistoryRecord& r) {
    const QString path = QString::fromUtf8(r.path.data(), qsizetype(r.path.size()));
    switch (r.kind) {
    case Kind::Request: return tr("request %1").arg(path);
    case Kind::PairRequest: return tr("paired request %1").arg(path);
    case Kind::Reply: return tr("reply %1").arg(r.status);
    case Kind::PairReply: return tr("paired reply %1").arg(r.status);
    case Kind::Pushed: return tr("pushed %1").arg(path);
    case Kind::SmartEvent: return tr("smart event %1").arg(QString::fromStdString(r.smartType));
    case Kind::Note:
    case Kind::Closed: return QString::fromStdString(r.note);
    }
    return {};
}

QVariant CHistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    // The three numeric columns are right-aligned. This is answered before the record is read, so
    // alignment queries cost no history access.
    if (role == Qt::TextAlignmentRole &&
        (index.column() == SizeColumn || index.column() == PicturesColumn ||
         index.column() == LatencyColumn))
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const std::optional<HistoryRecord> r = m_history.Row(HistoryIndex(index.row()));
    // When the history yields no record for the index, every cell of the row stays empty.
    if (!r) return {};
    const bool note = r->kind == Kind::Note || r->kind == Kind::Closed;
    switch (index.column()) {
    case TimeColumn:
        // The record's time count goes to fromMSecsSinceEpoch, so it is read as milliseconds and
        // shown as local time of day, for example 14:03:07.125.
        return QDateTime::fromMSecsSinceEpoch(r->time.time_since_epoch().count())
            .toString(QStringLiteral("HH:mm:ss.zzz"));
    case DirectionColumn: return QString::fromLatin1(history::DirectionName(r->direction));
    case ConnectionColumn: return QString::fromLatin1(history::ConnectionName(r->connection));
    case KindColumn: return Describe(*r);
    // Notes and closing rows carry no size; Pictures is filled only for smart events.
    case SizeColumn: return note ? QVariant() : QVariant(QString::number(r->size));
    case PicturesColumn: return r->kind == Kind::SmartEvent ? QVariant(r->pictures) : QVariant();
    case LatencyColumn:
        // A negative latencyMs means the row has no latency, and the cell is left blank.
        return r->latencyMs >= 0 ? QVariant(tr("%1 ms").arg(r->latencyMs)) : QVariant();
    default: return {};
    }
}

QVariant CHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // QT_TR_NOOP only marks the strings for translation; tr() translates them here. The order
    // follows the Column enum.
    static const char* const names[] = {
        QT_TR_NOOP("Time"), QT_TR_NOOP("Direction"), QT_TR_NOOP("Connection"), QT_TR_NOOP("Kind"),
        QT_TR_NOOP("Size"), QT_TR_NOOP("Pictures"),  QT_TR_NOOP("Latency")};
    return section >= 0 && section < ColumnCount ? tr(names[section]) : QVariant();
}

// The kind is checked first, so the text test runs only for rows of the chosen kind; that test may
// read message bytes. The text then matches either the description, case-insensitively, or the
// message's first bytes.
bool CHistoryModel::Matches(const HistoryRecord& r, std::size_t index) const {
    bool kindOk = true;
    switch (m_kind) {
    case AllKinds: break;
    case Requests: kindOk = r.kind == Kind::Request || r.kind == Kind::PairRequest; break;
    case Replies: kindOk = r.kind == Kind::Reply || r.kind == Kind::PairReply; break;
    case Pushed: kindOk = r.kind == Kind::Pushed; break;
    case SmartEvents: kindOk = r.kind == Kind::SmartEvent; break;
    case Notes: kindOk = r.kind == Kind::Note || r.kind == Kind::Closed; break;
    }
    if (!kindOk) return false;
    return m_text.isEmpty() || Describe(r).contains(m_text, Qt::CaseInsensitive) ||
           BytesHold(index);
}

bool CHistoryModel::BytesHold(std::size_t index) const {
    // Only a message's start is searched: a filter over thousands of rows of pictures must
    // not read gigabytes.
    const std::optional<std::string> bytes = m_history.ReadBytes(index, kTextSearchLimit);
    if (!bytes || m_needle.empty()) return false;
    // Only ASCII A to Z are lowered, the same way SetFilter lowers m_needle, so the match ignores
    // case for ASCII letters only. For example, the needle "alarm" finds "ALARM" in the bytes,
    // while other UTF-8 bytes must match exactly.
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return std::search(bytes->begin(), bytes->end(), m_needle.begin(), m_needle.end(),
                       [&](char a, char b) { return lower(a) == b; }) != bytes->end();
}

bool CHistoryModel::Refresh() {
    const std::size_t count = m_history.Count();
    // No rows were appended since the last call, so there is nothing to announce.
    if (count <= m_seen) return false;
    if (!Filtering()) {
        // Without a filter, the new history rows become view rows unchanged. For example, with
        // m_seen 10 and a count of 13, rows 10 to 12 are inserted.
        beginInsertRows({}, static_cast<int>(m_seen), static_cast<int>(count - 1));
        m_seen = count;
        endInsertRows();
        return true;
    }
    std::vector<std::uint32_t> added;
    // New rows are scanned in ascending order, so appending them keeps m_visible sorted, as
    // RowOf's lower_bound needs.
    for (std::size_t i = m_seen; i < count; ++i)
        if (const auto r = m_history.Row(i); r && Matches(*r, i))
            added.push_back(static_cast<std::uint32_t>(i));
    // m_seen moves on even when nothing matched, so those rows are never tested again.
    m_seen = count;
    if (added.empty()) return false;
    // Matches are appended after the visible ones. For example, with 4 visible and 2 added, rows 4
    // and 5 are inserted.
    const int first = static_cast<int>(m_visible.size());
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    m_visible.insert(m_visible.end(), added.begin(), added.end());
    endInsertRows();
    return true;
}

void CHistoryModel::SetFilter(KindFilter kind, const QString& text) {
    // A reset, since the visible set changes as a whole; with a filter, the rescan tests every
    // history row, and text can read each message's first bytes.
    beginResetModel();
    m_kind = kind;
    m_text = text;
    m_needle.clear();
    for (char c : text.toUtf8().toStdString())
        m_needle += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    m_visible.clear();
    // The count is re-read, so rows that arrived since the last Refresh are included in this scan
    // and are not inserted again later.
    m_seen = m_history.Count();
    if (Filtering())
        for (std::size_t i = 0; i < m_seen; ++i)
            if (const auto r = m_history.Row(i); r && Matches(*r, i))
                m_visible.push_back(static_cast<std::uint32_t>(i));
    endResetModel();
}

void CHistoryModel::Clear() {
    // The history is emptied between begin and end, so the view never asks for an index the
    // history no longer holds.
    beginResetModel();
    m_history.Clear();
    m_seen = 0;
    m_visible.clear();
    endResetModel();
}

int CHistoryModel::RowOf(std::size_t historyIndex) const {
    if (!Filtering()) return historyIndex < m_seen ? static_cast<int>(historyIndex) : -1;
    // With a filter, this is a binary search over the sorted m_visible. For example, with visible
    // {2, 5, 9}, RowOf(5) is 1 and RowOf(6) is -1.
    const auto at = std::lower_bound(m_visible.begin(), m_visible.end(), historyIndex);
    if (at == m_visible.end() || *at != historyIndex) return -1;
    return static_cast<int>(at - m_visible.begin());
}
