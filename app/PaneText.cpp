#include "PaneText.h"

#include <QPlainTextEdit>
#include <QTextDocument>
#include <QVariant>

#include "shortconn/Charset.h"

namespace {
const char* const kBytesProperty = "diduvozPaneBytes";
}

QString LocalToDisplay(const std::string& localBytes) {
    QString text = QString::fromStdString(LocalToUtf8Lenient(localBytes));
    text.replace(QChar(0), QChar(0x2400));
    return text;
}

std::string DisplayToLocal(const QString& text) {
    return Utf8ToLocalLenient(text.toStdString());
}

void SetPaneBytes(QPlainTextEdit* pane, const std::string& localBytes) {
    pane->setPlainText(LocalToDisplay(localBytes));
    pane->setProperty(kBytesProperty, QByteArray(localBytes.data(), qsizetype(localBytes.size())));
    pane->document()->setModified(false);
}

void ClearPane(QPlainTextEdit* pane) { SetPaneBytes(pane, std::string()); }

std::string PaneBytes(const QPlainTextEdit* pane) {
    QVariant kept = pane->property(kBytesProperty);
    if (kept.isValid() && !pane->document()->isModified()) {
        QByteArray bytes = kept.toByteArray();
        return std::string(bytes.constData(), std::size_t(bytes.size()));
    }
    QString text = pane->toPlainText();
    text.replace(QChar(0x2400), QChar(0));
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return DisplayToLocal(text);
}
