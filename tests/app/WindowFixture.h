/*
 * Gives window tests a real main window, built from settings whose data directory is the test's
 * own directory, and a RecordingSeam handed to it in place of real dialogs. Each dialog call is
 * logged in the seam's vectors and answered from its next fields, so a test sets an answer before
 * the action and reads the log after it. Open must run before any lookup. Find and its helpers
 * search the window's children by object name and, when a name is absent, record a failure and
 * return nullptr.
 */
#pragma once
// A real main window on the offscreen platform, with a data directory of its own and a seam
// that records message boxes instead of blocking on them.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CZarn_DidUvozDlg.h"
#include "app/PaneText.h"
#include "app/UiSeam.h"
#include "tests/TestDir.h"

// Answers every call at once from its fields, so no dialog waits for a user.
class RecordingSeam : public IUiSeam {
public:
    void ShowMessage(QWidget*, const QString& text) override {
        messages.push_back(text.toStdString());
    }
    QString ChooseXmlFile(QWidget*) override { return nextFile; }
    QString ChooseSaveFile(QWidget*, const QString&) override { return nextSaveFile; }
    QString ChooseCaFile(QWidget*) override { return nextCaFile; }
    bool OpenFolder(const QString& path) override {
        openedFolders.push_back(path.toStdString());
        return true;
    }
    std::optional<InterfaceSaveAnswer> AskInterfaceSave(QWidget*,
                                                        const InterfaceSaveForm& form) override {
        saveForms.push_back(form);
        // describe is called only when an answer is set, recording the file name the form would
        // show for it; with nextSave empty the call acts as a cancel and nothing is previewed.
        if (nextSave) previews.push_back(form.describe(*nextSave).text.toStdString());
        return nextSave;
    }
    bool AskYesNo(QWidget*, const QString& text) override {
        questions.push_back(text.toStdString());
        // Every question is logged and answered alike with answerYes, which starts false.
        return answerYes;
    }
    std::vector<std::string> messages;
    QString nextFile;                             // empty = the user cancels
    QString nextSaveFile;                         // likewise
    QString nextCaFile;                           // likewise
    std::optional<InterfaceSaveAnswer> nextSave;  // likewise
    std::vector<std::string> openedFolders;
    std::vector<InterfaceSaveForm> saveForms;
    std::vector<std::string> previews;  // the file name the form showed for nextSave
    std::vector<std::string> questions;
    bool answerYes = false;
};

class WindowTest : public ::testing::Test {
protected:
    // Default settings except the data directory, which points at this test's directory.
    AppSettings Settings() const {
        AppSettings s;
        s.dataDir = QString::fromStdString(dir.path());
        return s;
    }
    void Open(const AppSettings& settings) {
        // A second Open replaces the window, destroying the first.
        dlg = std::make_unique<CZarn_DidUvozDlg>(settings, &seam);
        dlg->show();
    }
    void Open() { Open(Settings()); }

    template <class W>
    W* Find(const char* name) const {
        W* w = dlg->findChild<W*>(QString::fromUtf8(name));
        // A missing name records a failure but lets the test go on; the caller gets nullptr.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QLineEdit* Edit(const char* name) const { return Find<QLineEdit>(name); }
    QPlainTextEdit* Pane(const char* name) const { return Find<QPlainTextEdit>(name); }
    QPushButton* Button(const char* name) const { return Find<QPushButton>(name); }
    QComboBox* Combo() const { return Find<QComboBox>("moduleCombo"); }
    QTreeWidget* List() const { return Find<QTreeWidget>("interfaceList"); }

    // Clicks 4 px in from the top-left corner, inside even a small button.
    void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, 4)); }
    // A click on a button that starts an exchange returns before its end: wait for it, so what
    // follows sees its result.
    void ClickButton(const char* name) {
        Click(Button(name));
        WaitIdle();
    }
    void WaitIdle() {
        // Polls the event loop for up to 20 s until the window is no longer busy.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg->IsBusy(); }, 20000));
    }
    void ClickRadio(const char* name) { Click(Find<QRadioButton>(name)); }

    // A user's pick in the module box.
    void ChooseModule(const QString& text) {
        QComboBox* combo = Combo();
        int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, which Qt sends only for user interaction;
        // it is emitted by hand so the window reacts as it would to a pick.
        emit combo->activated(index);
    }
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        for (int i = 0; i < List()->topLevelItemCount(); ++i)
            rows.push_back(List()->topLevelItem(i)->text(0).toStdString());
        return rows;
    }
    std::vector<std::string> ComboTexts() const {
        std::vector<std::string> texts;
        for (int i = 0; i < Combo()->count(); ++i)
            texts.push_back(Combo()->itemText(i).toStdString());
        return texts;
    }
    void ClickRow(const std::string& text) {
        auto found = List()->findItems(QString::fromStdString(text), Qt::MatchExactly);
        ASSERT_FALSE(found.isEmpty()) << text;
        QTreeWidgetItem* item = found.first();
        // The row is scrolled into view first so its rectangle lies inside the viewport and the
        // click lands on it.
        List()->scrollToItem(item);
        QRect r = List()->visualItemRect(item);
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, r.center());
    }
    std::string PaneText(const char* name) const { return PaneBytes(Pane(name)); }

    // dlg is declared last so it is destroyed first, while the seam it holds a pointer to and the
    // data directory still exist.
    TestDir dir;
    RecordingSeam seam;
    std::unique_ptr<CZarn_DidUvozDlg> dlg;
};
