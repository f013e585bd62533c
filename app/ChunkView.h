#pragma once
// A read-only view of a text of any size that draws only what is on screen: the text is cut
// into lines, and lines longer than a chunk into pieces, one list row each. Showing a 64 MiB
// message costs one pass to find line starts; no widget ever lays out the whole text.
#include <QListView>
#include <QString>
#include <memory>
#include <string>
#include <vector>

class CChunkModel;

class CChunkView : public QListView {
    Q_OBJECT
public:
    static constexpr std::size_t kChunkBytes = 256;

    explicit CChunkView(QWidget* parent = nullptr);

    void SetText(std::string text);
    const std::string& Text() const;
    // Searches from just after the last match (or the start); selects and scrolls to the row
    // that holds the match. The byte offset of the match, or npos (the next search starts over).
    std::size_t FindNext(const std::string& needle);
    // The text of the selected rows, or of all when none is selected.
    QString SelectedOrAllText() const;
    int RowOfOffset(std::size_t offset) const;

private:
    CChunkModel* m_model;
    std::size_t m_lastMatch = std::string::npos;
};
