// Colours of a request: the same kind of text gets the same colour wherever it is, and what a
// line leaves open (a comment, CDATA, a tag) colours the lines after it.
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>

#include "app/PaneText.h"
#include "app/RequestHighlighter.h"
#include "app/RequestPaneTools.h"

namespace {

// The foreground at a line and column; an invalid colour where nothing is coloured.
QColor ColourAt(const QTextDocument& document, int line, int column) {
    const QTextBlock block = document.findBlockByNumber(line);
    for (const QTextLayout::FormatRange& r : block.layout()->formats())
        if (column >= r.start && column < r.start + r.length) return r.format.foreground().color();
    return {};
}

TEST(RequestHighlighter, KindsKeepTheirColourAcrossLines) {
    QTextDocument document;
    document.setPlainText(QString::fromLatin1("POST /SetConfig HTTP/1.1\n"  // 0
                                              "Host: a\n"                   // 1
                                              "Content-Length: 9\n"         // 2
                                              "\n"                          // 3
                                              "<config version=\"1\">\n"    // 4
                                              "<!-- <name>old</name>\n"     // 5
                                              "still a comment -->\n"       // 6
                                              "<name id='2'\n"              // 7
                                              "  kind=\"x\">day</name>\n"   // 8
                                              "<![CDATA[ <not-a-tag>\n"     // 9
                                              "]]></config>\n") +           // 10
                          QString(80, QLatin1Char('Q')));                   // 11: a Base64 run
    CRequestHighlighter highlighter(&document);
    highlighter.rehighlight();

    const QColor requestLine = ColourAt(document, 0, 2), header = ColourAt(document, 1, 1),
                 tag = ColourAt(document, 4, 2), attribute = ColourAt(document, 4, 9),
                 value = ColourAt(document, 4, 17), comment = ColourAt(document, 5, 0),
                 cdata = ColourAt(document, 9, 12), base64 = ColourAt(document, 11, 40);
    const std::vector<QColor> kinds{requestLine, header,  tag,   attribute,
                                    value,       comment, cdata, base64};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_TRUE(kinds[i].isValid()) << i;
        for (std::size_t j = i + 1; j < kinds.size(); ++j) EXPECT_NE(kinds[i], kinds[j]) << i << j;
    }
    EXPECT_EQ(ColourAt(document, 2, 3), header);
    EXPECT_FALSE(ColourAt(document, 1, 6).isValid());  // a header's value
    EXPECT_EQ(ColourAt(document, 5, 7), comment);      // a tag inside a comment
    EXPECT_EQ(ColourAt(document, 6, 3), comment);      // the comment's second line
    EXPECT_EQ(ColourAt(document, 7, 1), tag);          // after the comment closed
    EXPECT_EQ(ColourAt(document, 7, 10), value);       // apostrophes
    EXPECT_EQ(ColourAt(document, 8, 3), attribute);    // a tag open across lines
    EXPECT_EQ(ColourAt(document, 8, 8), value);
    EXPECT_FALSE(ColourAt(document, 8, 12).isValid());  // text content
    EXPECT_EQ(ColourAt(document, 10, 0), cdata);        // CDATA's second line
    EXPECT_EQ(ColourAt(document, 10, 4), tag);
}

TEST(RequestHighlighter, BodyOnlyAndBareBodiesStartInXml) {
    for (bool bodyOnly : {true, false}) {
        QTextDocument document;
        document.setPlainText(QStringLiteral("<a b=\"1\">\nx: y\n</a>"));
        CRequestHighlighter highlighter(&document, bodyOnly);
        highlighter.rehighlight();
        EXPECT_EQ(ColourAt(document, 0, 1), ColourAt(document, 2, 1)) << bodyOnly;
        EXPECT_FALSE(ColourAt(document, 1, 0).isValid()) << bodyOnly;  // not a header
    }
}

TEST(RequestHighlighter, PaneDropsColoursWhileALineIsTooLongToColourQuickly) {
    QPlainTextEdit pane;
    QWidget host;  // owns the find bar and check line the tools build
    CRequestPaneTools tools(&pane, QStringLiteral("request"), &host);
    const std::string head = "POST /x HTTP/1.1\r\nHost: a\r\n\r\n<a>";
    SetPaneBytes(&pane, head + "</a>");
    EXPECT_TRUE(tools.Coloured());
    SetPaneBytes(&pane, head + std::string(CRequestPaneTools::kMaxColouredLine, 'Q') + "</a>");
    EXPECT_FALSE(tools.Coloured());
    QTextCursor cursor(pane.document()->lastBlock());
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(QStringLiteral("<a></a>"));
    EXPECT_TRUE(tools.Coloured());
    EXPECT_EQ(PaneBytes(&pane), "POST /x HTTP/1.1\r\nHost: a\r\n\r\n<a></a>");
}

}  // namespace
