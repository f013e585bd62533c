/*
 * Backs CChunkView with a list model that holds the whole text once, plus only a vector of row
 * start offsets; a row's string is built only when the view asks for it. SetText recomputes the
 * starts, FindNext searches the raw bytes and maps a hit back to a row by binary search over those
 * starts, and SelectedOrAllText joins rows back together in row order. The view keeps the last
 * match offset so that repeated searches move forward, and setting a new text resets it.
 */
#include "ChunkView.h"

#include <QAbstractListModel>
#include <QFontDatabase>
#include <algorithm>

class CChunkModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Splits at each newline and every kChunkBytes within a line: a 600-byte ASCII line starts
    // rows at 0, 256 and 512. An empty text gives no rows.
    void SetText(std::string text) {
        beginResetModel();
        m_text = std::move(text);
        m_starts.clear();
        std::size_t at = 0;
        std::size_t lineEnd = 0;
        while (at < m_text.size()) {
            m_starts.push_back(at);
            // Looked up once per line, not per chunk: a 5 MB one-line message has 20,000 chunks,
            // and searching to its end from each made showing it take seconds.
            if (at >= lineEnd) {
                const std::size_t nl = m_text.find('\n', at);
                lineEnd = nl == std::string::npos ? m_text.size() : nl + 1;
            }
            // The row ends at the line's end or one chunk later, whichever comes first; the
            // newline stays in the row that it ends.
            std::size_t end = std::min(lineEnd, at + CChunkView::kChunkBytes);
            // Never cut inside a UTF-8 sequence: back up over continuation bytes.
            for (int steps = 0; steps < 3 && end < lineEnd && end > at + 1 &&
                                (static_cast<unsigned char>(m_text[end]) & 0xC0) == 0x80;
                 ++steps)
                --end;
            // This always advances: the back-up stops at at + 1, so every row has at least one
            // byte. It also stops after three steps, the most continuation bytes a single sequence
            // has.
            at = end;
        }
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_starts.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        return RowText(index.row());
    }
    // Trailing CR and LF are dropped so that line ends do not show; a middle chunk of a long line
    // keeps all its bytes.
    QString RowText(int row) const {
        const std::size_t from = m_starts[static_cast<std::size_t>(row)];
        const std::size_t to = static_cast<std::size_t>(row) + 1 < m_starts.size()
                                   ? m_starts[static_cast<std::size_t>(row) + 1]
                                   : m_text.size();
        std::string_view piece(m_text.data() + from, to - from);
        while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r'))
            piece.remove_suffix(1);
        return QString::fromUtf8(piece.data(), static_cast<qsizetype>(piece.size()));
    }
    // Returns the last start not greater than offset: with starts 0, 256 and 512, offset 300 gives
    // row 1. With no rows the result is -1.
    int RowOf(std::size_t offset) const {
        const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), offset);
        return static_cast<int>(it - m_starts.begin()) - 1;
    }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
    // Ascending byte offsets at which each row begins; the first is 0 whenever the text is not
    // empty.
    std::vector<std::size_t> m_starts;
};

CChunkView::CChunkView(QWidget* parent) : QListView(parent), m_model(new CChunkModel(this)) {
    setModel(m_model);
    // Every row is one text line high: the view needs to measure none of them.
    setUniformItemSizes(true);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTextElideMode(Qt::ElideNone);
}

void CChunkView::SetText(std::string text) {
    // Forgets the last match so that the next search starts at the beginning of the new text.
    m_lastMatch = std::string::npos;
    m_model->SetText(std::move(text));
    scrollToTop();
}

const std::string& CChunkView::Text() const { return m_model->Text(); }

int CChunkView::RowOfOffset(std::size_t offset) const { return m_model->RowOf(offset); }

std::size_t CChunkView::FindNext(const std::string& needle) {
    const std::string& text = m_model->Text();
    // An empty needle returns npos and leaves the last match where it was.
    if (needle.empty()) return std::string::npos;
    // Starting one byte after the last match finds overlapping hits: in "aaa", "aa" is found at 0
    // and then at 1.
    const std::size_t from = m_lastMatch == std::string::npos ? 0 : m_lastMatch + 1;
    m_lastMatch = text.find(needle, from);
    if (m_lastMatch == std::string::npos) return m_lastMatch;
    const QModelIndex index = m_model->index(m_model->RowOf(m_lastMatch));
    setCurrentIndex(index);
    scrollTo(index, QAbstractItemView::PositionAtCenter);
    return m_lastMatch;
}

// Selected rows come back in the order they were picked, so they are sorted first. Chunks of one
// long line are rejoined with a newline between them, and trailing CR and LF are stripped from
// each row.
QString CChunkView::SelectedOrAllText() const {
    QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty()) return QString::fromUtf8(Text().data(), qsizetype(Text().size()));
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QString out;
    for (const QModelIndex& row : rows) {
        if (!out.isEmpty()) out += QLatin1Char('\n');
        out += m_model->RowText(row.row());
    }
    return out;
}
