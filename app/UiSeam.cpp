/*
 * Implements the Qt side of the seam: message boxes, file dialogs, opening a folder and the "Save
 * request as interface" form. The base class's defaults cancel or answer No, so a test seam need
 * only override the pure methods. AskInterfaceSave builds its form from an InterfaceSaveForm and
 * calls form.describe again after every edit to refresh the file-name preview and enable or
 * disable Save. It returns what was typed only when the user saves.
 */
#include "UiSeam.h"

#include <QApplication>
#include <QDesktopServices>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrl>
#include <QPushButton>

namespace {
// A label wraps only between words: a long path or file name would run past its edge. A zero
// width space after each slash, and in any run of 24 characters, lets it wrap there too.
QString Breakable(const QString& text) {
    QString out;
    int run = 0;
    // The run counts characters since the last space or inserted break, so a 30-character name
    // with no slash gets one break, after its 24th character. A slash also restarts the count.
    for (const QChar c : text) {
        out += c;
        run = c.isSpace() ? 0 : run + 1;
        if (c == QLatin1Char('/') || run >= 24) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}
}  // namespace

// The base seam cancels, so a seam that does not override this never saves.
std::optional<InterfaceSaveAnswer> IUiSeam::AskInterfaceSave(QWidget*, const InterfaceSaveForm&) {
    return std::nullopt;
}

// The base seam answers No, so any question it is asked is declined.
bool IUiSeam::AskYesNo(QWidget*, const QString&) { return false; }

void CQtUiSeam::ShowMessage(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QApplication::applicationName(), text, QMessageBox::Ok);
}

QString CQtUiSeam::ChooseXmlFile(QWidget* parent) {
    const QString pattern = QStringLiteral("(*.xml)");  // a file-name pattern in every language
    // There is no title and no starting folder, so Qt's defaults apply, and the filter has no
    // description in front of it.
    return QFileDialog::getOpenFileName(parent, QString(), QString(), pattern);
}

QString CQtUiSeam::ChooseSaveFile(QWidget* parent, const QString& suggestedName) {
    // There is no filter, so any name may be typed; suggestedName only fills the field.
    return QFileDialog::getSaveFileName(parent, QString(), suggestedName);
}

// An empty path means the choice was cancelled.
QString IUiSeam::ChoosePlanFile(QWidget* /*parent*/) { return {}; }

QString CQtUiSeam::ChoosePlanFile(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, tr("Open plan"), QString(),
                                        tr("Test plans (*.plan);;All files (*)"));
}

QString CQtUiSeam::ChooseCaFile(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, tr("CA file"), QString(),
                                        tr("Certificates (*.pem *.crt *.cer);;All files (*)"));
}

bool CQtUiSeam::OpenFolder(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

std::optional<InterfaceSaveAnswer> CQtUiSeam::AskInterfaceSave(QWidget* parent,
                                                               const InterfaceSaveForm& form) {
    // The dialog lives on the stack and every widget below is its child, so all of them are freed
    // when this returns.
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("saveAsInterfaceDialog"));
    dialog.setWindowTitle(tr("Save request as interface"));
    auto* layout = new QFormLayout(&dialog);
    auto* module = new QComboBox(&dialog);
    module->setEditable(true);  // a new name makes a new module
    module->addItems(form.modules);
    // On an editable combo this sets the text even when form.module is not in the list.
    module->setCurrentText(form.module);
    module->setAccessibleName(tr("Module"));
    auto* name = new QLineEdit(&dialog);
    name->setAccessibleName(tr("Interface name"));
    name->setText(form.name);
    auto* pair = new QLineEdit(&dialog);
    pair->setAccessibleName(tr("Paired interface"));
    pair->setText(form.pairName);
    auto* channel = new QCheckBox(tr("Addresses a channel"), &dialog);
    channel->setChecked(form.channel);
    auto* preview = new QLabel(&dialog);
    preview->setAccessibleName(tr("File name"));
    // The preview can be selected so the file name can be copied. Word wrap works with Breakable's
    // zero-width spaces to wrap long paths.
    preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    preview->setWordWrap(true);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, &dialog);
    layout->addRow(tr("Module"), module);
    layout->addRow(tr("Interface name"), name);
    // For other kinds the pair field and checkbox stay hidden but still exist, so answer() returns
    // the form's opening pairName and channel unchanged.
    if (form.shortKind) {
        layout->addRow(tr("Paired interface"), pair);
        layout->addRow(QString(), channel);
    } else {
        pair->hide();
        channel->hide();
    }
    layout->addRow(tr("File name"), preview);
    layout->addRow(buttons);

    // Reads the live widgets, so the preview and the final answer both see the current input.
    auto answer = [&] {
        return InterfaceSaveAnswer{module->currentText(), name->text(), pair->text(),
                                   channel->isChecked()};
    };
    auto update = [&] {
        const InterfaceSaveForm::Preview p = form.describe(answer());
        // The tooltip keeps the text without the inserted zero-width spaces.
        preview->setText(Breakable(p.text));
        preview->setToolTip(p.text);
        // While describe refuses the answer, Save cannot be pressed.
        buttons->button(QDialogButtonBox::Save)->setEnabled(p.ok);
        // A refusal may need more lines than the form had when it opened; a window does not
        // grow for a wrapped label by itself.
        if (const int needed = dialog.heightForWidth(dialog.width()); needed > dialog.height())
            dialog.resize(dialog.width(), needed);
    };
    // The dialog is the context object, so these connections end when it is destroyed.
    QObject::connect(module, &QComboBox::currentTextChanged, &dialog, update);
    QObject::connect(name, &QLineEdit::textChanged, &dialog, update);
    QObject::connect(pair, &QLineEdit::textChanged, &dialog, update);
    QObject::connect(channel, &QCheckBox::toggled, &dialog, update);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Fills the preview and sets Save's state for the opening values; without this call the label
    // would start empty and Save would stay enabled.
    update();
    name->setFocus();
    // A cancel or a closed window gives nothing.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return answer();
}

bool CQtUiSeam::AskYesNo(QWidget* parent, const QString& text) {
    // No is the default button, so Enter answers No.
    return QMessageBox::question(parent, QApplication::applicationName(), text,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}
