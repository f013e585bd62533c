#pragma once
// Modal boxes and the file-open dialog go through this seam so tests can replace them.
#include <QString>

class QWidget;

class IUiSeam {
public:
    virtual ~IUiSeam() = default;
    // A modal box with one OK button and the application's name as caption.
    virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
    // The full path of a chosen "*.xml" file, or an empty text when cancelled.
    virtual QString ChooseXmlFile(QWidget* parent) = 0;
    // The full path of a file to write, suggestedName offered first; empty when cancelled.
    virtual QString ChooseSaveFile(QWidget* parent, const QString& suggestedName) = 0;
    // The full path of a chosen CA certificate file (PEM), or an empty text when cancelled.
    virtual QString ChooseCaFile(QWidget* parent) = 0;
    // Shows a folder in the desktop's file manager; false when none could be started.
    virtual bool OpenFolder(const QString& path) = 0;
};

class CQtUiSeam : public IUiSeam {
public:
    void ShowMessage(QWidget* parent, const QString& text) override;
    QString ChooseXmlFile(QWidget* parent) override;
    QString ChooseSaveFile(QWidget* parent, const QString& suggestedName) override;
    QString ChooseCaFile(QWidget* parent) override;
    bool OpenFolder(const QString& path) override;
};
