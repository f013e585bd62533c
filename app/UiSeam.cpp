#include "UiSeam.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

void CQtUiSeam::ShowMessage(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QApplication::applicationName(), text, QMessageBox::Ok);
}

QString CQtUiSeam::ChooseXmlFile(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), QStringLiteral("(*.xml)"));
}

QString CQtUiSeam::ChooseSaveFile(QWidget* parent, const QString& suggestedName) {
    return QFileDialog::getSaveFileName(parent, QString(), suggestedName);
}

void CQtUiSeam::OpenUrl(const QUrl& url) { QDesktopServices::openUrl(url); }
QString CQtUiSeam::ChooseCaFile(QWidget* parent) {
    return QFileDialog::getOpenFileName(
        parent, QStringLiteral("CA file"), QString(),
        QStringLiteral("Certificates (*.pem *.crt *.cer);;All files (*)"));
}
