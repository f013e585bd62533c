/*
 * Builds what one request pane has besides its text: a check row and a find/replace bar that the
 * caller lays out, a highlighter, a check timer and the pane's shortcuts. Every content change
 * first goes to FollowLineLengths, which detaches the highlighter while any line is too long and
 * reattaches it once none is. The same change restarts a single-shot timer whose timeout runs
 * CheckNow. CheckNow checks the pane's bytes against the context callback and shows the verdict,
 * revealing Fix when Content-Length can be corrected. FindNext, ReplaceOne and ReplaceAll all
 * search for the find field's text in the pane's document.
 */
#include "RequestPaneTools.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include "PaneText.h"
#include "RequestHighlighter.h"
#include "Theme.h"
#include "Translations.h"

namespace {
// autoDefault is off, so a button does not become the default one when it takes focus. The
// accessible name is the visible label.
QPushButton* SmallButton(const QString& text, const QString& objectName, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    b->setAccessibleName(text);
    b->setAutoDefault(false);
    return b;
}
}  // namespace

// The check row and find bar are parented to parent, not the pane, so the caller can place them.
// The highlighter starts without a document and is attached further down, after the line-length
// handler is connected.
CRequestPaneTools::CRequestPaneTools(QPlainTextEdit* pane, const QString& namePrefix,
                                     QWidget* parent)
    : QObject(parent),
      m_pane(pane),
      m_highlighter(new CRequestHighlighter(nullptr)),
      m_checkTimer(new QTimer(this)),
      m_checkRow(new QWidget(parent)),
      m_checkLabel(new QLabel(m_checkRow)),
      m_fixButton(SmallButton(tr("Fix"), namePrefix + QStringLiteral("FixButton"), m_checkRow)),
      m_findBar(new QWidget(parent)),
      m_findEdit(new QLineEdit(m_findBar)),
      m_replaceEdit(new QLineEdit(m_findBar)),
      m_replaceRow(new QWidget(m_findBar)) {
    m_checkRow->setObjectName(namePrefix + QStringLiteral("CheckRow"));
    m_checkLabel->setObjectName(namePrefix + QStringLiteral("CheckLabel"));
    m_checkLabel->setAccessibleName(tr("Request check"));
    m_checkLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long message wraps within the column and never asks for a wider one.
    m_checkLabel->setWordWrap(true);
    m_checkLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_fixButton->setToolTip(tr("Set Content-Length to the body's byte count"));
    // Hidden until a check finds a Content-Length it can fix.
    m_fixButton->hide();
    auto* checkLayout = new QHBoxLayout(m_checkRow);
    checkLayout->setContentsMargins(0, 0, 0, 0);
    checkLayout->addWidget(m_checkLabel, 1);
    checkLayout->addWidget(m_fixButton);

    // The bar: find on the first row, replace on a second shown by Ctrl+H.
    m_findBar->setObjectName(namePrefix + QStringLiteral("FindBar"));
    m_findBar->setAccessibleName(tr("Find and replace"));
    m_findEdit->setObjectName(namePrefix + QStringLiteral("FindEdit"));
    m_findEdit->setAccessibleName(tr("Find"));
    m_findEdit->setPlaceholderText(tr("Find"));
    m_replaceEdit->setObjectName(namePrefix + QStringLiteral("ReplaceEdit"));
    m_replaceEdit->setAccessibleName(tr("Replace with"));
    m_replaceEdit->setPlaceholderText(tr("Replace with"));
    auto* next = SmallButton(tr("Next"), namePrefix + QStringLiteral("FindNext"), m_findBar);
    auto* close = SmallButton(tr("Close"), namePrefix + QStringLiteral("FindClose"), m_findBar);
    auto* replace =
        SmallButton(tr("Replace"), namePrefix + QStringLiteral("ReplaceOne"), m_replaceRow);
    auto* replaceAll =
        SmallButton(tr("Replace all"), namePrefix + QStringLiteral("ReplaceAll"), m_replaceRow);
    auto* findRow = new QHBoxLayout;
    findRow->addWidget(m_findEdit, 1);
    findRow->addWidget(next);
    findRow->addWidget(close);
    auto* replaceLayout = new QHBoxLayout(m_replaceRow);
    replaceLayout->setContentsMargins(0, 0, 0, 0);
    replaceLayout->addWidget(m_replaceEdit, 1);
    replaceLayout->addWidget(replace);
    replaceLayout->addWidget(replaceAll);
    auto* barLayout = new QVBoxLayout(m_findBar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->addLayout(findRow);
    barLayout->addWidget(m_replaceRow);
    // Hidden until Ctrl+F or Ctrl+H; ShowFind decides whether the replace row shows.
    m_findBar->hide();
    // Fix comes last, so Tab reaches it after the bar's controls. Hidden widgets take no focus, so
    // a closed bar or hidden Fix is skipped.
    m_tabWidgets = {m_findEdit, next, close, m_replaceEdit, replace, replaceAll, m_fixButton};

    // Before the highlighter's own handler, so that it never reads a line too long to colour.
    connect(pane->document(), &QTextDocument::contentsChange, this,
            [this](int from, int, int added) { FollowLineLengths(from, added); });
    // Made without a document, so nothing owns it but this.
    m_highlighter->setParent(this);
    // The lambda passed to FollowPalette hands the highlighter the pane's Base colour, so the
    // colours are picked for that background rather than the constructor's white.
    m_highlighter->setDocument(pane->document());
    FollowPalette(
        pane, [this] { m_highlighter->SetBackground(m_pane->palette().color(QPalette::Base)); });

    // contentsChanged restarts this single-shot 150 ms timer. A burst of keystrokes therefore
    // gives one check, 150 ms after the last key.
    m_checkTimer->setSingleShot(true);
    m_checkTimer->setInterval(kCheckDelayMs);
    connect(m_checkTimer, &QTimer::timeout, this, [this] { CheckNow(); });
    connect(pane->document(), &QTextDocument::contentsChanged, m_checkTimer,
            qOverload<>(&QTimer::start));
    // Back to the pane: the user was typing there and goes on.
    connect(m_fixButton, &QPushButton::clicked, this, [this] {
        FixLength();
        m_pane->setFocus();
    });
    connect(next, &QPushButton::clicked, this, [this] { FindNext(); });
    connect(m_findEdit, &QLineEdit::returnPressed, this, [this] { FindNext(); });
    connect(replace, &QPushButton::clicked, this, [this] { ReplaceOne(); });
    connect(replaceAll, &QPushButton::clicked, this, [this] { ReplaceAll(); });
    connect(close, &QPushButton::clicked, this, [this] {
        m_findBar->hide();
        m_pane->setFocus();
    });

    // whatsThis: the line Help -> Keyboard shortcuts shows for it.
    auto shortcut = [this](QWidget* on, const QKeySequence& keys, const QString& whatsThis,
                           auto slot) {
        // WidgetWithChildrenShortcut makes a key act only while focus is in that widget or its
        // children. Each pane's Ctrl+F therefore opens its own bar, and the two panes never clash.
        auto* s = new QShortcut(keys, on);
        s->setContext(Qt::WidgetWithChildrenShortcut);
        s->setWhatsThis(whatsThis);
        connect(s, &QShortcut::activated, this, slot);
    };
    const QString findText = tr("Find in a request pane");
    const QString replaceText = tr("Find and replace in a request pane");
    shortcut(pane, QKeySequence(Qt::CTRL | Qt::Key_F), findText, [this] { ShowFind(false); });
    shortcut(pane, QKeySequence(Qt::CTRL | Qt::Key_H), replaceText, [this] { ShowFind(true); });
    // The same keys on the bar: Ctrl+H while finding adds the replace row, and Ctrl+F takes it
    // away again.
    shortcut(m_findBar, QKeySequence(Qt::CTRL | Qt::Key_F), findText, [this] { ShowFind(false); });
    shortcut(m_findBar, QKeySequence(Qt::CTRL | Qt::Key_H), replaceText,
             [this] { ShowFind(true); });
    // Not every platform's key scheme gives redo this key; the pane takes it first where it does.
    shortcut(pane, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), tr("Redo in a request pane"),
             [this] { m_pane->redo(); });
    // Tab leaves the pane; an interface file may still want a tab typed.
    shortcut(pane, QKeySequence(Qt::CTRL | Qt::Key_Tab), tr("Type a tab in a request pane"),
             [this] { m_pane->textCursor().insertText(QStringLiteral("\t")); });
    // Esc closes the bar; in the pane it stays the window's (it never closes the window).
    shortcut(m_findBar, QKeySequence(Qt::Key_Escape), tr("Close the find bar"), [this] {
        m_findBar->hide();
        m_pane->setFocus();
    });
}

// While coloured, only the blocks the change touched, from from to from + added, are checked, so
// typing costs a few blocks. While uncoloured, the whole document is scanned, because a deletion
// anywhere may have removed the last long line.
void CRequestPaneTools::FollowLineLengths(int from, int added) {
    QTextDocument* document = m_pane->document();
    // length() counts the block's separator. A line of 20000 characters (length 20001) is too
    // long; one of 19999 is not.
    auto tooLong = [](const QTextBlock& b) { return b.length() > kMaxColouredLine; };
    if (m_highlighter->document() != nullptr) {
        const QTextBlock last = document->findBlock(from + added);
        for (QTextBlock b = document->findBlock(from); b.isValid(); b = b.next()) {
            if (tooLong(b)) {
                m_highlighter->setDocument(nullptr);  // its formats go with it
                return;
            }
            if (b == last) break;
        }
        return;
    }
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
        if (tooLong(b)) return;
    // Reattaching makes the highlighter colour the whole document again.
    m_highlighter->setDocument(document);
}

bool CRequestPaneTools::Coloured() const { return m_highlighter->document() != nullptr; }

void CRequestPaneTools::CheckNow() {
    // Stopped so that a direct call does not leave a pending timeout that would repeat the same
    // check.
    m_checkTimer->stop();
    const std::string bytes = PaneBytes(m_pane);
    // Without a context callback, the check runs with a default-constructed RequestCheckContext.
    const RequestCheckResult result =
        CheckRequest(bytes, m_context ? m_context() : RequestCheckContext{});
    m_checkLabel->setText(CoreText(LocalToDisplay(RequestCheckLine(bytes, result))));
    m_fixButton->setVisible(result.lengthFixable);
    // Problems stand out in the theme's own warning colours (those of a tooltip), so they read
    // on light and dark alike.
    const bool warn = !result.problems.empty();
    m_checkLabel->setAutoFillBackground(warn);
    m_checkLabel->setBackgroundRole(warn ? QPalette::ToolTipBase : QPalette::Window);
    m_checkLabel->setForegroundRole(warn ? QPalette::ToolTipText : QPalette::WindowText);
    QFont font = m_checkLabel->font();
    font.setBold(warn);
    m_checkLabel->setFont(font);
}

bool CRequestPaneTools::FixLength() {
    // Checked afresh: the pane may have changed since the line was shown.
    const RequestCheckResult result =
        CheckRequest(PaneBytes(m_pane), m_context ? m_context() : RequestCheckContext{});
    // If the length is no longer fixable, the line is refreshed so a stale Fix button goes away.
    if (!result.lengthFixable) {
        CheckNow();
        return false;
    }
    // lengthLine counts blocks from 0; column and size locate the value in that line. For example,
    // with column 16 and size 2 on 'Content-Length: 12', the characters '12' are replaced by the
    // body's byte count.
    const QTextBlock block = m_pane->document()->findBlockByNumber(int(result.lengthLine));
    const int column = int(result.lengthValueColumn);
    const int size = int(result.lengthValueSize);
    // The header's name and value are ASCII, so its bytes and characters line up.
    if (!block.isValid() || block.text().size() < column + size) return false;
    // Selecting the old value and inserting over it is one edit, so a single undo brings the old
    // number back.
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + column);
    cursor.setPosition(block.position() + column + size, QTextCursor::KeepAnchor);
    cursor.insertText(QString::number(qulonglong(result.bodyBytes)));
    CheckNow();
    return true;
}

void CRequestPaneTools::ShowFind(bool withReplace) {
    m_replaceRow->setVisible(withReplace);
    m_findBar->show();
    // selectedText puts U+2029 between blocks, so a selection spanning lines is kept out of the
    // single-line field.
    const QString selected = m_pane->textCursor().selectedText();
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator))
        m_findEdit->setText(selected);
    m_findEdit->setFocus();
    m_findEdit->selectAll();
}

bool CRequestPaneTools::FindNext() {
    const QString needle = m_findEdit->text();
    if (needle.isEmpty()) return false;
    // QPlainTextEdit::find searches forward from the cursor and selects the match; with no flags
    // it ignores case.
    if (m_pane->find(needle)) return true;
    // With no match below the cursor, the search restarts once from the top; a second miss means
    // the text holds none.
    QTextCursor top = m_pane->textCursor();
    top.movePosition(QTextCursor::Start);
    m_pane->setTextCursor(top);
    return m_pane->find(needle);
}

bool CRequestPaneTools::SelectionMatches() const {
    const QString needle = m_findEdit->text();
    // Case is ignored here to agree with find's default, so a match that FindNext selected always
    // counts as one.
    return !needle.isEmpty() &&
           m_pane->textCursor().selectedText().compare(needle, Qt::CaseInsensitive) == 0;
}

bool CRequestPaneTools::ReplaceOne() {
    // A selection that already matches is replaced; otherwise the next match is found and selected
    // first. In both cases the following match is selected afterwards.
    if (!SelectionMatches() && !FindNext()) return false;
    m_pane->textCursor().insertText(m_replaceEdit->text());
    FindNext();
    return true;
}

int CRequestPaneTools::ReplaceAll() {
    const QString needle = m_findEdit->text();
    if (needle.isEmpty()) return 0;
    QTextDocument* document = m_pane->document();
    // One edit block around every insert makes Replace all a single undo step.
    QTextCursor edit(document);
    edit.beginEditBlock();
    int count = 0;
    for (QTextCursor found = document->find(needle, 0); !found.isNull();
         found = document->find(needle, found)) {
        found.insertText(m_replaceEdit->text());
        ++count;
    }
    edit.endEditBlock();
    return count;
}
