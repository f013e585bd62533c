#pragma once
// Modal boxes and the file-open dialog go through this seam so tests can replace them.
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

// A user's answer in the "Save request as interface" form, as typed.
struct InterfaceSaveAnswer {
    QString module;
    QString name;
    QString pairName;
    bool channel = false;
};

// What that form offers: the kind's existing modules, the one to start with, and for every
// answer the file name it gives (ok) or why it cannot be saved (not ok).
struct InterfaceSaveForm {
    bool shortKind = true;  // only the short kind has paired names and channels
    QStringList modules;
    QString module;
    // The rest of the form as it opens: the request's own interface where the pane names one.
    QString name;
    QString pairName;
    bool channel = false;
    struct Preview {
        QString text;
        bool ok = false;
    };
    std::function<Preview(const InterfaceSaveAnswer&)> describe;
};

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
    // The "Save request as interface" form; nothing when cancelled. A seam that cannot ask
    // cancels.
    virtual std::optional<InterfaceSaveAnswer> AskInterfaceSave(QWidget* parent,
                                                                const InterfaceSaveForm& form);
    // A Yes/No question; true for Yes. A seam that cannot ask answers No.
    virtual bool AskYesNo(QWidget* parent, const QString& text);
    // The full path of a chosen test plan ("*.plan"), or an empty text when cancelled. A seam
    // that cannot ask cancels.
    virtual QString ChoosePlanFile(QWidget* parent);
};

class CQtUiSeam : public IUiSeam {
    Q_DECLARE_TR_FUNCTIONS(CQtUiSeam)

public:
    void ShowMessage(QWidget* parent, const QString& text) override;
    QString ChooseXmlFile(QWidget* parent) override;
    QString ChooseSaveFile(QWidget* parent, const QString& suggestedName) override;
    QString ChooseCaFile(QWidget* parent) override;
    bool OpenFolder(const QString& path) override;
    std::optional<InterfaceSaveAnswer> AskInterfaceSave(QWidget* parent,
                                                        const InterfaceSaveForm& form) override;
    bool AskYesNo(QWidget* parent, const QString& text) override;
    QString ChoosePlanFile(QWidget* parent) override;
};
