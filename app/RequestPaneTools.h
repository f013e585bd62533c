#pragma once
// What a request pane has beyond its text: colours, the check line under it (updated shortly
// after the user stops typing, with a Fix for a stale Content-Length), a find/replace bar, and
// redo on Ctrl+Shift+Z. The pane's text changes only by the user's hand: typing, Fix, Replace.
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

#include "shortconn/RequestCheck.h"

class CRequestHighlighter;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QWidget;

class CRequestPaneTools : public QObject {
    Q_OBJECT
public:
    // namePrefix: the object names' prefix ("request", "pairRequest").
    CRequestPaneTools(QPlainTextEdit* pane, const QString& namePrefix, QWidget* parent);

    QWidget* CheckRow() const { return m_checkRow; }
    QWidget* FindBar() const { return m_findBar; }
    // The bar's and the check line's controls in the order Tab walks them.
    const QList<QWidget*>& TabWidgets() const { return m_tabWidgets; }

    // The check now, instead of after the typing pause.
    void CheckNow();
    // What the check is told of the way the pane will be sent, asked at each check; the window
    // calls CheckNow when that changes.
    void SetCheckContext(std::function<RequestCheckContext()> context) {
        m_context = std::move(context);
    }
    // Rewrites the stale Content-Length value in the pane (one undo step); false when the
    // request holds none to fix.
    bool FixLength();
    void ShowFind(bool withReplace);
    // Selects the next match after the cursor, from the top once past the end; false when none.
    bool FindNext();
    // Replaces the selected match and selects the next; false when none is selected.
    bool ReplaceOne();
    // Every match, as one undo step; the number replaced.
    int ReplaceAll();

    // Whether the pane is coloured: not while it holds a line longer than kMaxColouredLine
    // (a picture's Base64 on one line), which colours would make slow to type in.
    bool Coloured() const;

    static constexpr int kCheckDelayMs = 150;
    static constexpr int kMaxColouredLine = 20000;

private:
    bool SelectionMatches() const;
    void FollowLineLengths(int from, int added);

    QPlainTextEdit* m_pane;
    CRequestHighlighter* m_highlighter;
    QTimer* m_checkTimer;
    QWidget* m_checkRow;
    QLabel* m_checkLabel;
    QPushButton* m_fixButton;
    QWidget* m_findBar;
    QLineEdit* m_findEdit;
    QLineEdit* m_replaceEdit;
    QWidget* m_replaceRow;
    std::function<RequestCheckContext()> m_context;
    QList<QWidget*> m_tabWidgets;
};
