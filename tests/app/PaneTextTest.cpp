// A real text pane, edited with key presses, hands back bytes that differ only where it was edited.
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <string>

#include "app/PaneText.h"

namespace {

class PaneTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        pane.resize(400, 300);
        pane.show();
        pane.setFocus();
    }
    // Puts the cursor after the first occurrence of at in the shown text.
    void PlaceAfter(const char* at) {
        const QString text = pane.toPlainText();
        const qsizetype found = text.indexOf(QString::fromUtf8(at));
        ASSERT_GE(found, 0) << at;
        QTextCursor cursor = pane.textCursor();
        cursor.setPosition(int(found + QString::fromUtf8(at).size()));
        pane.setTextCursor(cursor);
    }
    QPlainTextEdit pane;
};

TEST_F(PaneTextTest, UneditedPaneGivesBackExactlyItsBytes) {
    const std::string cases[] = {
        "",
        "a\nb\n",
        "HTTP/1.1 200 OK\r\r\nContent-Length: 3\r\r\n\r\r\nabc",
        "lone\rcr\r\r",
        std::string("nul\0byte\r\n\xff\xfe", 12),
    };
    for (const std::string& bytes : cases) {
        SetPaneBytes(&pane, bytes);
        EXPECT_EQ(PaneBytes(&pane), bytes);
    }
}

TEST_F(PaneTextTest, EachLineEndIsDrawnAsOneLineBreak) {
    // A short reply as the device's text shows it: four lines, each ending CR CR LF.
    SetPaneBytes(&pane, "HTTP/1.1 200 OK\r\r\nServer: x\r\r\n\r\r\n<a>\t1</a>");
    EXPECT_EQ(pane.document()->blockCount(), 4);
    EXPECT_EQ(pane.toPlainText(), QStringLiteral("HTTP/1.1 200 OK\nServer: x\n\n<a>\t1</a>"));
    SetPaneBytes(&pane, "a\nb\r\nc\rd\r\r\ne");
    EXPECT_EQ(pane.document()->blockCount(), 5);
}

TEST_F(PaneTextTest, TypingChangesOnlyTheEditedBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* after;  // the cursor goes after this text
        const char* typed;  // "\n" is Enter, "\b" Backspace
        std::string expected;
    };
    const Case cases[] = {
        {"one letter in an LF-only file", "<a>\n<b>x</b>\n</a>\n", "<b>", "y",
         "<a>\n<b>yx</b>\n</a>\n"},
        {"mixed line ends kept", "l1\r\nl2\nl3\r\r\nl4\rl5", "l3", "!",
         "l1\r\nl2\nl3!\r\r\nl4\rl5"},
        {"Enter takes the line end of its line", "a\r\nbc\nd", "b", "\n", "a\r\nb\nc\nd"},
        {"new last line after a final line end", "a\nb\n", "b\n", "c", "a\nb\nc"},
        {"Enter at the end of a file without one", "a\r\r\nb", "b", "\nc", "a\r\r\nb\r\r\nc"},
        {"joining two lines keeps the line end that remains", "a\nb\r\nc", "a\n", "\b", "ab\r\nc"},
        {"bytes the local set lacks stay in untouched lines", std::string("\xff\n\0x\nz", 6), "z",
         "!", std::string("\xff\n\0x\nz!", 7)},
        {"typing into an empty pane uses CR LF", "", "", "a\nb", "a\r\nb"},
    };
    for (const Case& c : cases) {
        SetPaneBytes(&pane, c.bytes);
        PlaceAfter(c.after);
        for (const char* k = c.typed; *k; ++k) {
            if (*k == '\n')
                QTest::keyClick(&pane, Qt::Key_Return);
            else if (*k == '\b')
                QTest::keyClick(&pane, Qt::Key_Backspace);
            else
                QTest::keyClick(&pane, *k);
        }
        EXPECT_EQ(PaneBytes(&pane), c.expected) << c.name;
    }
}

TEST_F(PaneTextTest, ReplacedLinesKeepTheirLineEndsAcrossSeveralEdits) {
    std::string bytes;
    for (int i = 0; i < 50; ++i) bytes += "line" + std::to_string(i) + (i % 3 == 0 ? "\n" : "\r\n");
    SetPaneBytes(&pane, bytes);
    // Two edits far apart, and an undone one, each with its own line end.
    PlaceAfter("line3");
    QTest::keyClicks(&pane, "X");
    PlaceAfter("line40");
    QTest::keyClicks(&pane, "Y");
    PlaceAfter("line20");
    QTest::keyClicks(&pane, "Z");
    QTest::keyClick(&pane, Qt::Key_Backspace);
    std::string expected = bytes;
    expected.insert(expected.find("line40") + 6, "Y");
    expected.insert(expected.find("line3") + 5, "X");
    EXPECT_EQ(PaneBytes(&pane), expected);
}

}  // namespace
