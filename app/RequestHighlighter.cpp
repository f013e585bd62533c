/*
 * Colours a request pane's text one block at a time, as QSyntaxHighlighter asks. highlightBlock
 * unpacks the previous block's state into a section (low two bits) and an Open value (above them).
 * It then sends the line to HighlightHead for the request line and header names, or to
 * HighlightBody, a small state machine over XML constructs that returns whatever is still open at
 * the line's end. DimBase64 marks long Base64 runs in text between tags and in CDATA.
 * SetBackground rebuilds every format for the current background and colours the document again;
 * the constructor calls it, so formats exist before any block is coloured.
 */
#include "RequestHighlighter.h"

#include <QColor>
#include <QTextDocument>

#include "Theme.h"

namespace {
// Block state: the section in the low bits, what is open in the body above them.
constexpr int kSectionBits = 2;
// Masks the section bits. With two bits the mask is 3, so state 18 decodes as section 18 & 3 = 2
// (kBody) and open 18 >> 2 = 4 (kTag).
constexpr int kSectionMask = (1 << kSectionBits) - 1;

// Packs a section and what is open into one block state. The open value is shifted past the
// section bits, so the two never overlap.
int State(int section, int open) { return section | (open << kSectionBits); }

QTextCharFormat Format(const QColor& colour, bool bold = false, bool italic = false) {
    QTextCharFormat f;
    f.setForeground(colour);
    if (bold) f.setFontWeight(QFont::Bold);
    f.setFontItalic(italic);
    return f;
}

// Letters, digits, '+', '/' and '=' are the Base64 alphabet with its padding; any other character
// ends a run.
bool IsBase64Char(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' ||
           u == '/' || u == '=';
}

// Anything but whitespace, quotes and the delimiters '<', '>', '/' and '=' counts toward a name.
// This is looser than XML's name rules, so 'ns:a-b.c' is read as one name.
bool IsNameChar(QChar c) {
    return !c.isSpace() && c != QLatin1Char('>') && c != QLatin1Char('/') &&
           c != QLatin1Char('=') && c != QLatin1Char('<') && c != QLatin1Char('"') &&
           c != QLatin1Char('\'');
}

// Where a construct closes: just after `close` from `from`, or the block's end (-1: still open).
int CloseAfter(const QString& text, int from, QLatin1StringView close) {
    // For example, in 'x-->y' searched from 0, '-->' is found at 1, so 4 is returned: the index of
    // 'y', just past the closer.
    const qsizetype at = text.indexOf(close, from);
    return at < 0 ? -1 : int(at + close.size());
}
}  // namespace

// Starts with a white background so every format is set before any block is coloured; the pane's
// own colour can replace it later.
CRequestHighlighter::CRequestHighlighter(QTextDocument* document, bool bodyOnly)
    : QSyntaxHighlighter(document), m_bodyOnly(bodyOnly) {
    SetBackground(Qt::white);
}

void CRequestHighlighter::SetBackground(const QColor& background) {
    // An equal background has nothing to rebuild, and returning early also avoids recolouring the
    // whole document for nothing.
    if (background == m_background) return;
    m_background = background;
    // Darker hues on a light background, lighter ones on a dark one; each is then pushed as far
    // as it needs to stay readable on this very background.
    const bool light = IsLight(background);
    auto format = [&background, light](QRgb onLight, QRgb onDark, bool bold = false,
                                       bool italic = false) {
        return Format(ReadableOn(QColor::fromRgb(light ? onLight : onDark), background), bold,
                      italic);
    };
    m_requestLine = format(0x800080, 0xe090e0, true);
    m_headerName = format(0x0050a0, 0x70b0ff, true);
    m_tag = format(0x0000c0, 0x80a0ff);
    m_attribute = format(0xa04000, 0xf0a060);
    m_value = format(0x008000, 0x70d070);
    m_cdata = format(0x606000, 0xd0d070);
    m_comment = format(0x808080, 0x9a9a9a, false, true);
    m_declaration = format(0x800080, 0xe090e0);
    // Dimmed: as close to the background as still reads.
    m_base64 = format(0xa8a8a8, 0x606060);
    // The formats changed, so every block is coloured again. This is skipped while the highlighter
    // has no document.
    if (document() != nullptr) rehighlight();
}

void CRequestHighlighter::highlightBlock(const QString& text) {
    // A state of -1 means the block before has none, as for the first block. It then starts at
    // kStart, or at kBody for a bodyOnly pane, with nothing open.
    const int previous = previousBlockState();
    int section = previous < 0 ? (m_bodyOnly ? kBody : kStart) : previous & kSectionMask;
    int open = previous < 0 ? kNone : previous >> kSectionBits;
    // A pane that holds a bare body starts with its XML, not a request line.
    if (section == kStart && text.trimmed().startsWith(QLatin1Char('<'))) section = kBody;
    if (section != kBody) {
        HighlightHead(text, Section(section));
        // In the head, a blank header line makes the next block body. Every other head line makes
        // the next one a header line; this includes the request line and a blank line straight
        // after it.
        const bool blank = text.isEmpty();
        setCurrentBlockState(State(blank && section == kHeaders ? kBody : kHeaders, kNone));
        return;
    }
    // The Open value left at the line's end is stored. That lets a comment, CDATA section, tag or
    // quoted value that spans lines carry on in the next block.
    open = HighlightBody(text, open);
    setCurrentBlockState(State(kBody, open));
}

void CRequestHighlighter::HighlightHead(const QString& text, Section section) {
    if (section == kStart) {
        setFormat(0, int(text.size()), m_requestLine);
        return;
    }
    // Only the part before the first colon is a header name. A line with no colon, or one starting
    // with a colon (colon 0), stays uncoloured.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon > 0) setFormat(0, int(colon), m_headerName);
}

// Each case colours a span and moves i forward, so the loop always ends at n. The Open value left
// after the last span is returned for the next block.
int CRequestHighlighter::HighlightBody(const QString& text, int open) {
    const int n = int(text.size());
    int i = 0;
    while (i < n) {
        switch (open) {
        case kComment:
        case kCdata:
        case kDeclaration: {
            const QLatin1StringView close = open == kComment ? QLatin1StringView("-->")
                                            : open == kCdata ? QLatin1StringView("]]>")
                                                             : QLatin1StringView(">");
            const int end = CloseAfter(text, i, close);
            // With no closer on this line, the rest of the line is coloured and the construct
            // stays open. For example, '<!-- a' leaves kComment for the next block.
            const int stop = end < 0 ? n : end;
            setFormat(i, stop - i,
                      open == kComment ? m_comment
                      : open == kCdata ? m_cdata
                                       : m_declaration);
            // Runs after the CDATA colour so that long Base64 runs inside it are dimmed over it.
            if (open == kCdata) DimBase64(text, i, stop);
            if (end >= 0) open = kNone;
            i = stop;
            break;
        }
        case kQuote:
        case kApostrophe: {
            // i is already past the opening quote, so this finds the closing one. Finding it ends
            // the value and returns to the tag's attributes.
            const qsizetype q = text.indexOf(QLatin1Char(open == kQuote ? '"' : '\''), i);
            const int stop = q < 0 ? n : int(q) + 1;
            setFormat(i, stop - i, m_value);
            if (q >= 0) open = kTag;
            i = stop;
            break;
        }
        case kTag: {
            const QChar c = text[i];
            if (c == QLatin1Char('>')) {
                setFormat(i, 1, m_tag);
                open = kNone;
                ++i;
            } else if (c == QLatin1Char('/') || c == QLatin1Char('?')) {
                setFormat(i, 1, m_tag);
                ++i;
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                open = c == QLatin1Char('"') ? kQuote : kApostrophe;
                setFormat(i, 1, m_value);
                ++i;
            } else if (IsNameChar(c)) {
                const int start = i;
                while (i < n && IsNameChar(text[i])) ++i;
                setFormat(start, i - start, m_attribute);
            } else {
                ++i;  // spaces and '='
            }
            break;
        }
        default: {
            // In text between tags, only long Base64 runs are marked; everything else keeps the
            // default format.
            const qsizetype lt = text.indexOf(QLatin1Char('<'), i);
            const int stop = lt < 0 ? n : int(lt);
            DimBase64(text, i, stop);
            i = stop;
            if (lt < 0) break;
            const QStringView rest = QStringView(text).mid(i);
            // Comment and declaration openers are not consumed here. The next pass colours from
            // '<' through the closer as one span.
            if (rest.startsWith(QLatin1StringView("<!--"))) {
                open = kComment;
            } else if (rest.startsWith(QLatin1StringView("<![CDATA["))) {
                // The nine characters of '<![CDATA[' are coloured and skipped, so the search for
                // ']]>' and the Base64 dimming both start at the content.
                setFormat(i, 9, m_cdata);
                i += 9;
                open = kCdata;
            } else if (rest.startsWith(QLatin1StringView("<!"))) {
                open = kDeclaration;
            } else {
                // An element tag is '<', an optional '/' or '?', then the name. For example,
                // '</Envelope' is coloured whole, and what follows is read in kTag.
                const int start = i++;
                if (i < n && (text[i] == QLatin1Char('/') || text[i] == QLatin1Char('?'))) ++i;
                while (i < n && IsNameChar(text[i])) ++i;
                setFormat(start, i - start, m_tag);
                open = kTag;
            }
            break;
        }
        }
    }
    return open;
}

// Splits [begin, end) into alternating non-Base64 and Base64 runs. Only runs of at least
// kMinBase64Run characters are dimmed, so a 63-character run keeps its colour.
void CRequestHighlighter::DimBase64(const QString& text, int begin, int end) {
    int i = begin;
    while (i < end) {
        while (i < end && !IsBase64Char(text[i])) ++i;
        const int start = i;
        while (i < end && IsBase64Char(text[i])) ++i;
        if (i - start >= kMinBase64Run) setFormat(start, i - start, m_base64);
    }
}
