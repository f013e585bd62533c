#include "PaneText.h"

#include <QHash>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QVariant>
#include <map>
#include <optional>
#include <vector>

#include "shortconn/Charset.h"

namespace {
const char* const kBytesProperty = "diduvozPaneBytes";
const char* const kDefaultLineEnd = "\r\n";
// Above this many cells the line match falls back to pairing lines by position (a few MB).
constexpr std::size_t kMaxMatchCells = std::size_t(1) << 22;

// One line of a text: its content and the line end after it. The last line has none.
struct LineSpan {
    std::size_t begin = 0;
    std::size_t length = 0;
    std::size_t endLength = 0;
};

// A line ends at LF, with any CRs before it (a short reply's CR CR LF is one line end), or at a
// CR not followed by LF. The same rule splits the bytes and their display text, so both give
// the same lines: CR and LF are single bytes in every ASCII-based local set.
template <class Text>
std::vector<LineSpan> SplitLines(const Text& text) {
    std::vector<LineSpan> lines;
    const std::size_t n = std::size_t(text.size());
    std::size_t start = 0, i = 0;
    while (i < n) {
        const auto c = text[i];
        if (c == '\n') {
            lines.push_back({start, i - start, 1});
            start = ++i;
        } else if (c == '\r') {
            std::size_t j = i;
            while (j < n && text[j] == '\r') ++j;
            const std::size_t end = (j < n && text[j] == '\n') ? j + 1 : i + 1;
            lines.push_back({start, i - start, end - i});
            start = i = end;
        } else {
            ++i;
        }
    }
    lines.push_back({start, n - start, 0});
    return lines;
}

// The display text of bytes: their lines joined by LF, so a view draws each line end once.
QString DisplayLines(const std::string& bytes) {
    QString whole = LocalToDisplay(bytes);
    const std::vector<LineSpan> lines = SplitLines(whole);
    if (lines.size() != SplitLines(bytes).size()) return whole;
    QString text;
    text.reserve(whole.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += QLatin1Char('\n');
        text += QStringView(whole).mid(qsizetype(lines[i].begin), qsizetype(lines[i].length));
    }
    return text;
}

std::string MostFrequentLineEnd(const std::string& bytes, const std::vector<LineSpan>& lines) {
    std::map<std::string, std::size_t> counts;
    std::string best = kDefaultLineEnd;
    std::size_t bestCount = 0;
    for (const LineSpan& line : lines) {
        if (line.endLength == 0) continue;
        std::string end = bytes.substr(line.begin + line.length, line.endLength);
        const std::size_t count = ++counts[end];
        if (count > bestCount) {
            bestCount = count;
            best = std::move(end);
        }
    }
    return best;
}

// For each new line, the old line whose text it repeats unchanged (-1: none), by a longest
// common subsequence of lines after the common head and tail are set aside.
std::vector<long> MatchLines(const std::vector<QStringView>& oldLines,
                             const std::vector<QString>& newLines) {
    const std::size_t n = oldLines.size(), m = newLines.size();
    std::vector<long> match(m, -1);
    std::size_t head = 0;
    while (head < n && head < m && oldLines[head] == newLines[head]) {
        match[head] = long(head);
        ++head;
    }
    std::size_t tail = 0;
    while (tail < n - head && tail < m - head && oldLines[n - 1 - tail] == newLines[m - 1 - tail]) {
        match[m - 1 - tail] = long(n - 1 - tail);
        ++tail;
    }
    const std::size_t a = n - head - tail, b = m - head - tail;
    if (a == 0 || b == 0 || a * b > kMaxMatchCells) return match;

    std::vector<std::size_t> oldHash(a), newHash(b);
    for (std::size_t i = 0; i < a; ++i) oldHash[i] = qHash(oldLines[head + i]);
    for (std::size_t j = 0; j < b; ++j) newHash[j] = qHash(QStringView(newLines[head + j]));
    auto same = [&](std::size_t i, std::size_t j) {
        return oldHash[i] == newHash[j] && oldLines[head + i] == newLines[head + j];
    };
    // lcs[i][j]: length of the common subsequence of old[i..] and new[j..].
    std::vector<std::uint32_t> lcs((a + 1) * (b + 1), 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return lcs[i * (b + 1) + j]; };
    for (std::size_t i = a; i-- > 0;)
        for (std::size_t j = b; j-- > 0;)
            at(i, j) = same(i, j) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    for (std::size_t i = 0, j = 0; i < a && j < b;) {
        if (same(i, j)) {
            match[head + j] = long(head + i);
            ++i;
            ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ++i;
        } else {
            ++j;
        }
    }
    return match;
}

// Edited text back to bytes: a line the user left as it was keeps its own bytes and line end;
// a changed line takes the line end of the old line it stands in for, a new one that of its
// neighbour, so an edit changes only what was edited.
// Empty when the old bytes do not split into the lines they were shown as (a local set that is
// not ASCII-based).
std::optional<std::string> MergeEdit(const std::string& oldBytes,
                                     const std::vector<QString>& newLines) {
    const std::vector<LineSpan> oldSpans = SplitLines(oldBytes);
    const QString oldText = LocalToDisplay(oldBytes);
    const std::vector<LineSpan> oldTextSpans = SplitLines(oldText);
    if (oldTextSpans.size() != oldSpans.size()) return std::nullopt;
    std::vector<QStringView> oldLines;
    oldLines.reserve(oldTextSpans.size());
    for (const LineSpan& s : oldTextSpans)
        oldLines.push_back(QStringView(oldText).mid(qsizetype(s.begin), qsizetype(s.length)));

    const std::vector<long> match = MatchLines(oldLines, newLines);
    const std::string fallbackEnd = MostFrequentLineEnd(oldBytes, oldSpans);
    auto oldEnd = [&](std::size_t i) {
        return oldBytes.substr(oldSpans[i].begin + oldSpans[i].length, oldSpans[i].endLength);
    };

    // Changed lines are converted together: one pass through the character set.
    QString changed;
    for (std::size_t j = 0; j < newLines.size(); ++j) {
        if (match[j] >= 0) continue;
        changed += newLines[j];
        changed += QLatin1Char('\n');
    }
    changed.replace(QChar(0x2400), QChar(0));
    const std::string changedBytes = DisplayToLocal(changed);

    std::string out;
    out.reserve(oldBytes.size() + std::size_t(changed.size()));
    std::size_t changedAt = 0;
    std::size_t nextOld = 0;  // the first old line after the last unchanged one
    std::string previousEnd;
    for (std::size_t j = 0; j < newLines.size(); ++j) {
        std::string end;
        if (match[j] >= 0) {
            const LineSpan& s = oldSpans[std::size_t(match[j])];
            out.append(oldBytes, s.begin, s.length);
            end = oldEnd(std::size_t(match[j]));
            nextOld = std::size_t(match[j]) + 1;
        } else {
            const std::size_t lf = changedBytes.find('\n', changedAt);
            const std::size_t stop = lf == std::string::npos ? changedBytes.size() : lf;
            out.append(changedBytes, changedAt, stop - changedAt);
            changedAt = stop + 1;
            // Changed lines stand in for the old lines up to the next unchanged one, in order; the
            // last of them keeps the last old line end there (two lines joined keep the second's).
            std::size_t limit = oldSpans.size();
            bool lastOfRun = true;
            for (std::size_t k = j + 1; k < newLines.size(); ++k) {
                if (match[k] < 0) {
                    lastOfRun = false;
                    continue;
                }
                limit = std::size_t(match[k]);
                break;
            }
            if (lastOfRun && nextOld < limit) {
                end = oldEnd(limit - 1);
                nextOld = limit;
            } else if (nextOld < limit) {
                end = oldEnd(nextOld++);
            } else if (limit > 0) {
                end = oldEnd(limit - 1);
            }
        }
        const bool last = j + 1 == newLines.size();
        if (last)
            end.clear();
        else if (end.empty())
            end = previousEnd.empty() ? fallbackEnd : previousEnd;
        out += end;
        previousEnd = end;
    }
    return out;
}

std::vector<QString> DocumentLines(const QTextDocument* document) {
    std::vector<QString> lines;
    lines.reserve(std::size_t(document->blockCount()));
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        lines.push_back(block.text());
    return lines;
}
}  // namespace

QString LocalToDisplay(const std::string& localBytes) {
    QString text = QString::fromStdString(LocalToUtf8Lenient(localBytes));
    text.replace(QChar(0), QChar(0x2400));
    return text;
}

std::string DisplayToLocal(const QString& text) { return Utf8ToLocalLenient(text.toStdString()); }

void SetPaneBytes(QPlainTextEdit* pane, const std::string& localBytes) {
    pane->setPlainText(DisplayLines(localBytes));
    pane->setProperty(kBytesProperty, QByteArray(localBytes.data(), qsizetype(localBytes.size())));
    pane->document()->setModified(false);
}

void ClearPane(QPlainTextEdit* pane) { SetPaneBytes(pane, std::string()); }

std::string PaneBytes(const QPlainTextEdit* pane) {
    const QByteArray kept = pane->property(kBytesProperty).toByteArray();
    std::string oldBytes(kept.constData(), std::size_t(kept.size()));
    if (!pane->document()->isModified()) return oldBytes;
    const std::vector<QString> lines = DocumentLines(pane->document());
    if (std::optional<std::string> merged = MergeEdit(oldBytes, lines)) return *merged;
    QString text = pane->toPlainText();
    text.replace(QChar(0x2400), QChar(0));
    text.replace(QStringLiteral("\n"), QString::fromLatin1(kDefaultLineEnd));
    return DisplayToLocal(text);
}
