#pragma once
// Text panes hold Unicode; the console works in bytes of the local character set. A text view
// folds CR LF into LF, so a pane remembers the bytes it was given and hands them back unchanged
// while the user has not edited it; edited text comes back with CR LF line ends.
#include <string>

class QPlainTextEdit;
class QString;

void SetPaneBytes(QPlainTextEdit* pane, const std::string& localBytes);
std::string PaneBytes(const QPlainTextEdit* pane);
void ClearPane(QPlainTextEdit* pane);

// Local-set bytes as display text; invalid bytes become U+FFFD and NUL a visible mark.
QString LocalToDisplay(const std::string& localBytes);
// Display text (any QString) to local-set bytes; characters the set lacks become '?'.
std::string DisplayToLocal(const QString& text);
