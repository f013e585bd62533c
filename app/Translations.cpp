/*
 * Turns the English texts that the core produces into the window's language. It does this by
 * matching each text against a table of known English templates whose %1..%9 markers stand for
 * inserted values. Patterns compiles each template once into an anchored regular expression.
 * Translated picks the matching template with the most literal characters, translates that
 * template and puts the captured values back in. CoreText first tries a text whole and then splits
 * it at "; " and ", " to say each piece on its own. InstallTranslators loads Qt's own translations
 * and the program's, which the translate calls here then use.
 */
#include "Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>
#include <functional>
#include <optional>
#include <vector>

namespace {
// The texts of common/, shortconn/, longconn/, catalogue/ and control/ that reach the window's
// boxes and status bar. The cores and the command line stay English; %1... stand for what the
// core put in (an address, a time, a count, a path).
// Long texts run over several lines on purpose.
// NOLINTBEGIN(bugprone-suspicious-missing-comma)
const char* const kCoreTexts[] = {
    // Boxes
    QT_TRANSLATE_NOOP("CoreText", "Please select the interface!"),
    QT_TRANSLATE_NOOP("CoreText", "Cancelled"),
    QT_TRANSLATE_NOOP("CoreText", "The host header fields error."),
    QT_TRANSLATE_NOOP("CoreText", "Send fail, Please Check the IP/Username/Password/ShortPort !"),
    QT_TRANSLATE_NOOP("CoreText", "Please input username"),
    QT_TRANSLATE_NOOP("CoreText", "Please input password"),
    QT_TRANSLATE_NOOP("CoreText", "Please input device's IP"),
    QT_TRANSLATE_NOOP("CoreText", "Connect fail, Please Check the IP/Username/Password/LongPort !"),
    QT_TRANSLATE_NOOP("CoreText", "Send fail"),
    QT_TRANSLATE_NOOP("CoreText", "The device closed the connection."),
    QT_TRANSLATE_NOOP("CoreText", "The long port is not a port number from %1 to %2."),
    QT_TRANSLATE_NOOP("CoreText", "The long port \"%1\" is not a port number from %2 to %3."),
    QT_TRANSLATE_NOOP("CoreText", "The short port \"%1\" is not a port number from %2 to %3."),
    QT_TRANSLATE_NOOP("CoreText",
                      "The file %1 is %2 bytes; request files over %3 bytes (16 MiB) are not "
                      "read."),
    QT_TRANSLATE_NOOP("CoreText",
                      "The device sent its authentication challenge and then closed or refused "
                      "the connection; the answer could not be sent."),
    QT_TRANSLATE_NOOP("CoreText",
                      "The device closed the connection without a reply; the request was sent and "
                      "may have been applied"),
    QT_TRANSLATE_NOOP("CoreText",
                      "The device reset the connection without a reply; the request was sent and "
                      "may have been applied"),
    QT_TRANSLATE_NOOP("CoreText",
                      "The reply's headers are too large to read; the request was sent and may "
                      "have been applied"),
    QT_TRANSLATE_NOOP("CoreText",
                      "The reply could not be read (%1); the request was sent and may have been "
                      "applied"),
    QT_TRANSLATE_NOOP("CoreText",
                      "No reply within %1 s; the request was sent and may have been applied"),
    QT_TRANSLATE_NOOP("CoreText",
                      "The request text has no request line (\"HTTP/1\"); nothing sent."),
    QT_TRANSLATE_NOOP("CoreText",
                      "The device address and request path do not form a URL; nothing sent."),
    QT_TRANSLATE_NOOP("CoreText",
                      "The device refused each Digest answer with a new nonce marked stale "
                      "(stale=true); stopped after %1 answers instead of looping."),
    QT_TRANSLATE_NOOP("CoreText", "A plan is running: stop it first"),
    QT_TRANSLATE_NOOP("CoreText", "A plan is running"),
    QT_TRANSLATE_NOOP("CoreText", "Open a plan first"),
    QT_TRANSLATE_NOOP("CoreText", "No step failed in the last run"),
    QT_TRANSLATE_NOOP("CoreText", "No run has finished: there are no reports to save"),
    QT_TRANSLATE_NOOP("CoreText", "The report %1 could not be written: %2"),
    // The status bar: the long connection's state
    QT_TRANSLATE_NOOP("CoreText", "Disconnected"),
    QT_TRANSLATE_NOOP("CoreText", "Connecting to %1"),
    QT_TRANSLATE_NOOP("CoreText", "Connected to %1 since %2"),
    QT_TRANSLATE_NOOP("CoreText", "Connected to %1 since %2 — quiet for %3 s"),
    QT_TRANSLATE_NOOP("CoreText", "Closed by the device at %1"),
    QT_TRANSLATE_NOOP("CoreText", "Closed after a settings change"),
    QT_TRANSLATE_NOOP("CoreText", "Closed for a short exchange"),
    QT_TRANSLATE_NOOP("CoreText", "Send failed"),
    // ... and what it received, said piece by piece (the pieces are joined by "; " and ", ")
    QT_TRANSLATE_NOOP("CoreText", "Received %1 message"),
    QT_TRANSLATE_NOOP("CoreText", "Received %1 messages"),
    QT_TRANSLATE_NOOP("CoreText", "%1 byte"),
    QT_TRANSLATE_NOOP("CoreText", "%1 bytes"),
    QT_TRANSLATE_NOOP("CoreText", "%1 picture saved"),
    QT_TRANSLATE_NOOP("CoreText", "%1 pictures saved"),
    QT_TRANSLATE_NOOP("CoreText", "no byte yet"),
    QT_TRANSLATE_NOOP("CoreText", "last byte %1 s ago"),
    QT_TRANSLATE_NOOP("CoreText", "not kept: %1 picture"),
    QT_TRANSLATE_NOOP("CoreText", "not kept: %1 pictures"),
    QT_TRANSLATE_NOOP("CoreText", "%1 received bytes"),
    QT_TRANSLATE_NOOP("CoreText", "%1 other write"),
    QT_TRANSLATE_NOOP("CoreText", "%1 other writes"),
    // A test plan's steps and run
    QT_TRANSLATE_NOOP("CoreText", "pending"),
    QT_TRANSLATE_NOOP("CoreText", "running"),
    QT_TRANSLATE_NOOP("CoreText", "pass"),
    QT_TRANSLATE_NOOP("CoreText", "fail"),
    QT_TRANSLATE_NOOP("CoreText", "error"),
    QT_TRANSLATE_NOOP("CoreText", "skip"),
    QT_TRANSLATE_NOOP("CoreText", "%1 passed"),
    QT_TRANSLATE_NOOP("CoreText", "%1 failed"),
    QT_TRANSLATE_NOOP("CoreText", "%1 error"),
    QT_TRANSLATE_NOOP("CoreText", "%1 errors"),
    QT_TRANSLATE_NOOP("CoreText", "%1 skipped"),
    QT_TRANSLATE_NOOP("CoreText", "%1 skipped in %2 s"),
    // The request check under a request pane (problems joined by "; ")
    QT_TRANSLATE_NOOP("CoreText", "No problems found"),
    QT_TRANSLATE_NOOP("CoreText", "The request line does not parse"),
    QT_TRANSLATE_NOOP("CoreText", "No blank line ends the headers"),
    QT_TRANSLATE_NOOP("CoreText", "Content-Length \"%1\" is not a number"),
    QT_TRANSLATE_NOOP("CoreText", "Content-Length %1, body %2 bytes"),
    QT_TRANSLATE_NOOP("CoreText", "No Host header"),
    QT_TRANSLATE_NOOP("CoreText", "Host header appears %1 times"),
    QT_TRANSLATE_NOOP("CoreText", "Content-Length appears %1 times"),
    QT_TRANSLATE_NOOP("CoreText", "XML error at line %1, column %2: %3"),
    QT_TRANSLATE_NOOP(
        "CoreText", "The client sends its own Content-Length: %1 (%2 body bytes and CR LF CR LF)"),
    QT_TRANSLATE_NOOP("CoreText",
                      "The user name or password changed after the interface was clicked: this "
                      "request sends the old ones; click the interface to use the new ones"),
    // Finding devices
    QT_TRANSLATE_NOOP("CoreText",
                      "No network interface is up and able to multicast; give an address to "
                      "probe directly."),
    QT_TRANSLATE_NOOP("CoreText",
                      "The interface %1 is not up, cannot multicast or has no address of that "
                      "family."),
    QT_TRANSLATE_NOOP("CoreText",
                      "The address %1 to probe is not a numeric IPv4 or IPv6 address; nothing was "
                      "sent."),
    QT_TRANSLATE_NOOP("CoreText", "Discovery could not open its sockets: %1"),
    // Saving a request as an interface
    QT_TRANSLATE_NOOP("CoreText", "The module is empty."),
    QT_TRANSLATE_NOOP("CoreText", "The interface name is empty."),
    QT_TRANSLATE_NOOP("CoreText", "The paired name is empty."),
    QT_TRANSLATE_NOOP("CoreText", "The module \"%1\" is not a folder name."),
    QT_TRANSLATE_NOOP("CoreText", "The module \"%1\" holds a slash or a control character."),
    QT_TRANSLATE_NOOP("CoreText",
                      "The interface name \"%1\" holds a space, a slash or a control character."),
    QT_TRANSLATE_NOOP("CoreText",
                      "The paired name \"%1\" holds a space, a slash or a control character."),
    QT_TRANSLATE_NOOP("CoreText",
                      "An interface name cannot hold '&' or '_': the file name ends it there."),
    QT_TRANSLATE_NOOP("CoreText", "A paired name cannot hold '_': the file name ends it there."),
    QT_TRANSLATE_NOOP("CoreText",
                      "Interfaces of the long connection have no paired name or channel."),
    QT_TRANSLATE_NOOP("CoreText",
                      "An interface name cannot hold \"_test\": the file name ends it there."),
};
// NOLINTEND(bugprone-suspicious-missing-comma)

struct Pattern {
    QString source;
    QRegularExpression match;  // the source with each %n as a group
    qsizetype literal = 0;     // characters outside the %n: the most specific pattern wins
};

// Built on first use as a function-local static, so C++ initialises it once, even across threads.
// Table order is kept, and that order breaks ties between equally specific patterns.
const std::vector<Pattern>& Patterns() {
    static const std::vector<Pattern> patterns = [] {
        // Only single digits count as markers: "%10" would be read as %1 followed by a literal
        // "0".
        static const QRegularExpression marker(QStringLiteral("%[1-9]"));
        std::vector<Pattern> out;
        for (const char* text : kCoreTexts) {
            Pattern p;
            p.source = QString::fromUtf8(text);
            QString expression;
            qsizetype at = 0;
            // For each marker, the literal text before it is escaped and a capture group is
            // appended. The groups therefore follow the markers' order in the text, which in this
            // table is always %1, %2, %3.
            for (auto it = marker.globalMatch(p.source); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                expression += QRegularExpression::escape(p.source.mid(at, m.capturedStart() - at));
                // A count or an address is one word; what ends the text or stands in quotes or
                // parentheses (a path, the system's words) may be several.
                const QChar before =
                    m.capturedStart() > 0 ? p.source[m.capturedStart() - 1] : QChar();
                // For example, in "The reply could not be read (%1); …" the %1 follows "(", so it
                // gets (.*?). In "Discovery could not open its sockets: %1" the %1 ends the text
                // and gets (.*?) too. In "Received %1 messages" the %1 gets (\S+?).
                const bool several = m.capturedEnd() == p.source.size() ||
                                     before == QLatin1Char('"') || before == QLatin1Char('(');
                // The lazy groups still have to reach the end, because the whole pattern is
                // anchored.
                expression += several ? QStringLiteral("(.*?)") : QStringLiteral("(\\S+?)");
                // For example, "Received %1 messages" has 9 literal characters before the marker
                // and 9 after, so 18.
                p.literal += m.capturedStart() - at;
                at = m.capturedEnd();
            }
            expression += QRegularExpression::escape(p.source.mid(at));
            p.literal += p.source.size() - at;
            // Anchoring makes a pattern match only the whole text, never a part of it.
            // DotMatchesEverything lets (.*?) take in a system message that runs over several
            // lines.
            p.match.setPattern(QRegularExpression::anchoredPattern(expression));
            p.match.setPatternOptions(QRegularExpression::DotMatchesEverythingOption);
            out.push_back(std::move(p));
        }
        return out;
    }();
    return patterns;
}

// A pattern no more specific than the current best is skipped without running its regular
// expression, so on a tie the earlier one in the table is kept. For example, "Connected to X since
// T — quiet for 5 s" also matches "Connected to %1 since %2", because its %2 ends the text and can
// take several words. The quiet-for pattern has more literal characters, however, so it wins.
std::optional<QString> Translated(const QString& english) {
    const Pattern* best = nullptr;
    QRegularExpressionMatch bestMatch;
    for (const Pattern& p : Patterns()) {
        if (best && p.literal <= best->literal) continue;
        QRegularExpressionMatch m = p.match.match(english);
        if (!m.hasMatch()) continue;
        best = &p;
        bestMatch = std::move(m);
    }
    if (!best) return std::nullopt;
    // With no translator installed, or no entry for this source, translate returns the English
    // template unchanged.
    QString text = QCoreApplication::translate("CoreText", best->source.toUtf8().constData());
    // One pass, so a name that holds "%2" is not taken for a marker.
    QStringList args;
    // The multi-argument arg replaces all markers in one pass, so a captured value such as a path
    // containing "%2" is not then filled by the next argument.
    for (int i = 1; i <= bestMatch.lastCapturedIndex(); ++i) args << bestMatch.captured(i);
    switch (args.size()) {
    case 0: return text;
    case 1: return text.arg(args[0]);
    case 2: return text.arg(args[0], args[1]);
    case 3: return text.arg(args[0], args[1], args[2]);
    default: return text.arg(args[0], args[1], args[2], args[3]);
    }
}

// QString::split keeps empty parts, so the count of separators survives. A text without the
// separator becomes a single piece, which still passes through piece.
QString Joined(const QString& english, const QString& separator, const QString& joiner,
               const std::function<QString(const QString&)>& piece) {
    QStringList parts = english.split(separator);
    for (QString& part : parts) part = piece(part);
    return parts.join(joiner);
}
}  // namespace

// Returns true only when the program's own translations load; Qt's own load independently and may
// be installed even when false is returned. Each translator is parented to app, and one that fails
// to load is deleted at once. Files are looked up by the locale's UI languages with "_" between
// name and language.
bool InstallTranslators(QCoreApplication* app, const QLocale& locale) {
    // The source texts are English: an English user reads them as they are.
    if (locale.language() == QLocale::English || locale.language() == QLocale::C) return false;
    auto* qt = new QTranslator(app);
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    auto* ours = new QTranslator(app);
    if (ours->load(locale, QStringLiteral("diduvoz"), QStringLiteral("_"),
                   QStringLiteral(":/i18n"))) {
        QCoreApplication::installTranslator(ours);
        return true;
    }
    delete ours;
    return false;
}

// The whole text is tried first because some templates hold "; " or ", " themselves, such as "The
// file %1 is %2 bytes; request files…", and splitting would break them. For example, "Received 3
// messages, 120 bytes; last byte 2 s ago" matches nothing whole. Its first clause also fails whole
// and is split into "Received 3 messages" and "120 bytes", while the second clause matches "last
// byte %1 s ago". If no piece is known at all, the English comes back untouched, separators
// included.
QString CoreText(const QString& english) {
    if (const auto whole = Translated(english)) return *whole;
    // The status bar's counts, a plan's summary and the request check are pieces joined by
    // "; " and ", "; each is said on its own, the separators in the language's own punctuation.
    // A text of no known pieces stays whole.
    bool known = false;
    auto said = [&known](const QString& piece) {
        const auto translated = Translated(piece);
        known = known || translated.has_value();
        return translated.value_or(piece);
    };
    // The translated separators are looked up once, not once per piece.
    const QString comma = QCoreApplication::translate("CoreText", ", ");
    const QString joined =
        Joined(english, QStringLiteral("; "), QCoreApplication::translate("CoreText", "; "),
               [&](const QString& clause) {
                   if (const auto whole = Translated(clause)) {
                       known = true;
                       return *whole;
                   }
                   return Joined(clause, QStringLiteral(", "), comma, said);
               });
    return known ? joined : english;
}

// QString::fromStdString reads the bytes as UTF-8.
QString CoreText(const std::string& english) { return CoreText(QString::fromStdString(english)); }

QString CoreText(const char* english) { return CoreText(QString::fromUtf8(english)); }
