#pragma once
// Colours for a request as a pane shows it: the request line, header names, and in the body XML
// tags, attributes, CDATA sections, comments and declarations; long Base64 runs are dimmed. Only
// the look changes, never the text. A block is read once, left to right, and its state carries
// an open comment, CDATA section or tag to the next block, so a keystroke re-reads one block.
// The colours are picked for the pane's background, light or dark.
#include <QColor>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class QTextDocument;

class CRequestHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // bodyOnly: the document holds XML alone (no request line or headers).
    explicit CRequestHighlighter(QTextDocument* document, bool bodyOnly = false);

    // Runs of Base64 characters at least this long are dimmed.
    static constexpr int kMinBase64Run = 64;

    // Picks colours that read on this background and colours the document again with them.
    void SetBackground(const QColor& background);
    QColor Background() const { return m_background; }

protected:
    void highlightBlock(const QString& text) override;

private:
    // Where a block starts: before the request line, among the headers, or in the body.
    enum Section { kStart = 0, kHeaders = 1, kBody = 2 };
    // What is open in the body at a block's start.
    enum Open { kNone = 0, kComment, kCdata, kDeclaration, kTag, kQuote, kApostrophe };

    void HighlightHead(const QString& text, Section section);
    int HighlightBody(const QString& text, int open);
    void DimBase64(const QString& text, int begin, int end);

    bool m_bodyOnly;
    QColor m_background;
    QTextCharFormat m_requestLine, m_headerName, m_tag, m_attribute, m_value, m_cdata, m_comment,
        m_declaration, m_base64;
};
