#pragma once
// Text panes hold Unicode; the console works in bytes of the local character set. A pane shows
// every line end (LF, CR LF, CR CR LF, a lone CR) as one line break and remembers the bytes it
// was given: unedited, it hands them back unchanged; edited, every line the user did not change
// keeps its own bytes and line end, and a changed or new line takes the line end of the line it
// replaces or of its neighbour (CR LF in a pane that had none).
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
