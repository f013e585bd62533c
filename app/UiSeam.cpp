#include "UiSeam.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

void CQtUiSeam::ShowMessage(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QApplication::applicationName(), text, QMessageBox::Ok);
}

QString CQtUiSeam::ChooseXmlFile(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), QStringLiteral("(*.xml)"));
}

QString CQtUiSeam::ChooseSaveFile(QWidget* parent, const QString& suggestedName) {
    return QFileDialog::getSaveFileName(parent, QString(), suggestedName);
}

QString CQtUiSeam::ChooseCaFile(QWidget* parent) {
    return QFileDialog::getOpenFileName(
        parent, QStringLiteral("CA file"), QString(),
        QStringLiteral("Certificates (*.pem *.crt *.cer);;All files (*)"));
}

bool CQtUiSeam::OpenFolder(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
