#pragma once
// The history's rows for a table view, read from the history when drawn (no copy per row), and
// its filter by kind and by text. New rows are taken in by Refresh, which the UI calls on a timer.
#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "history/MessageHistory.h"

class CHistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        TimeColumn,
        DirectionColumn,
        ConnectionColumn,
        KindColumn,
        SizeColumn,
        PicturesColumn,
        LatencyColumn,  // a reply's time after its request went out
        ColumnCount
    };
    // The kind filter's choices, in the order the filter box lists them.
    enum KindFilter { AllKinds, Requests, Replies, Pushed, SmartEvents, Notes };
    static QStringList KindFilterNames();

    explicit CHistoryModel(history::CMessageHistory& history, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Takes in the rows appended since the last call; true when any became visible.
    bool Refresh();
    void SetFilter(KindFilter kind, const QString& text);
    void Clear();  // empties the history too

    // The history's index of a visible row, and the visible row of a history index (-1: none).
    std::size_t HistoryIndex(int row) const;
    int RowOf(std::size_t historyIndex) const;
    history::CMessageHistory& History() { return m_history; }

    // "reply 200", "pushed /SendAlarmStatus", "smart event VFD", a note's text, ...
    static QString Describe(const history::HistoryRecord& record);

private:
    // The kind, then the text in the row's description or its message's first bytes.
    bool Matches(const history::HistoryRecord& record, std::size_t index) const;
    bool BytesHold(std::size_t index) const;
    static constexpr std::uint64_t kTextSearchLimit = std::uint64_t{256} * 1024;
    bool Filtering() const { return m_kind != AllKinds || !m_text.isEmpty(); }

    history::CMessageHistory& m_history;
    std::size_t m_seen = 0;  // history rows looked at
    KindFilter m_kind = AllKinds;
    QString m_text;
    std::string m_needle;  // m_text in UTF-8, ASCII letters in lower case
    // Visible history indexes while a filter is set; without one every row is visible.
    std::vector<std::uint32_t> m_visible;
};
