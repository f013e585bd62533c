// The request panes as an editor: check lines, Fix, saving a request as an interface file, undo,
// find/replace and the font size keys, on the real window.
#include "WindowFixture.h"

#include <QAction>
#include <QLabel>
#include <filesystem>

#include "catalogue/Catalogue.h"

namespace {

// Fixture for the request panes: it opens the real window, and its helpers read a pane's check
// line, send key chords to a pane and answer the save form through the seam.
class RequestEditorTest : public WindowTest {
protected:
    // Shortcut keys reach the panes only once the window is active, so every test starts after the
    // wait on activation succeeds; if activation fails, the test stops here.
    void SetUp() override {
        Open();
        dlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    }
    QLabel* CheckLabel(const char* name) const { return Find<QLabel>(name); }
    // The check line once it has caught up with the pane (it follows typing after a pause).
    bool WaitForCheck(const char* label, const std::string& expected) {
        // Polls until the label reads exactly the expected text and returns false on timeout, so
        // the caller's EXPECT can print the text the label actually ended with.
        return QTest::qWaitFor([&] { return CheckLabel(label)->text().toStdString() == expected; });
    }
    // Focus moves first so that the chord goes to this pane's own shortcuts and not to whichever
    // widget last had focus. The modifier defaults to Ctrl.
    void PressOn(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::ControlModifier) {
        w->setFocus();
        QTest::keyClick(w, Qt::Key(key), mods);
    }
    // The seam holds this answer for the form that the action opens, so the save runs without a
    // dialog waiting on the user.
    void SaveAs(const InterfaceSaveAnswer& answer) {
        seam.nextSave = answer;
        Find<QAction>("saveAsInterfaceAction")->trigger();
    }
    static std::string Request(const std::string& lengthLine, const std::string& body) {
        return "POST /SetVideoConfig HTTP/1.1\r\nHost: 127.0.0.1\r\n" + lengthLine + "\r\n" + body;
    }
};

// A body of 60 bytes with CR LF line ends, so a right Content-Length for it is 60.
const std::string kBody = "<?xml version=\"1.0\"?>\r\n<config>\r\n\t<fps>25</fps>\r\n</config>\r\n";

// One case for the check-line test: the text expected under the main pane, whether Fix should show
// there, and the text expected under the pair pane.
struct LineRow {
    const char* name;
    std::string request;
    std::string line;
    bool fix;
    std::string pairLine;  // the pair is sent by the short exchange, which writes its own length
};

// What the check line adds for a pane the short exchange sends.
std::string Sent(std::size_t body) {
    // Adds 4 for the blank line that ends the headers. For example, Sent(14) reads "The client
    // sends its own Content-Length: 18 (14 body bytes and CR LF CR LF)".
    return "The client sends its own Content-Length: " + std::to_string(body + 4) + " (" +
           std::to_string(body) + " body bytes and CR LF CR LF)";
}

TEST_F(RequestEditorTest, CheckLineNamesEachProblem) {
    const std::string n = std::to_string(kBody.size());
    // The pair pane never reports a stale length, since its exchange writes the length itself.
    // When the request line does not parse, no send size is added. An empty pane leaves the line
    // empty.
    const LineRow rows[] = {
        {"sound", Request("Content-Length: " + n + "\r\n", kBody), "No problems found", false,
         "No problems found; " + Sent(kBody.size())},
        {"stale length", Request("Content-Length: 44\r\n", kBody),
         "Content-Length 44, body " + n + " bytes", true,
         "No problems found; " + Sent(kBody.size())},
        {"mistyped end tag", Request("", "<a><b></c></a>"),
         "XML error at line 4, column 9: Start-end tags mismatch", false,
         "XML error at line 4, column 9: Start-end tags mismatch; " + Sent(14)},
        {"no Host", "POST /x HTTP/1.1\r\n\r\n", "No Host header", false,
         "No Host header; " + Sent(0)},
        {"two Hosts", "POST /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
         "Host header appears 2 times", false, "Host header appears 2 times; " + Sent(0)},
        {"request line", "POST /x\r\nHost: a\r\n\r\n", "The request line does not parse", false,
         "The request line does not parse"},
        {"empty pane", "", "", false, ""},
    };
    // The same rows run through both panes, and each pane's label and Fix button are found by its
    // name prefix.
    for (const char* pane : {"requestEdit", "pairRequestEdit"}) {
        const std::string prefix = pane == std::string("requestEdit") ? "request" : "pairRequest";
        const std::string label = prefix + "CheckLabel";
        EXPECT_EQ(CheckLabel(label.c_str())->accessibleName(), "Request check");
        const bool pair = prefix == "pairRequest";
        for (const LineRow& row : rows) {
            // Each row replaces the whole pane, so the rows do not depend on one another.
            SetPaneBytes(Pane(pane), row.request);
            EXPECT_TRUE(WaitForCheck(label.c_str(), pair ? row.pairLine : row.line))
                << pane << ": " << row.name << ": "
                << CheckLabel(label.c_str())->text().toStdString();
            // Fix shows only for a stale length on the main pane.
            EXPECT_EQ(Button((prefix + "FixButton").c_str())->isVisibleTo(dlg.get()),
                      row.fix && !pair)
                << pane << ": " << row.name;
        }
    }
}

TEST_F(RequestEditorTest, ShortKindCheckSaysWhatGoesOutAndWhenCredentialsChanged) {
    const std::string body = "<video><fps>25</fps></video>";
    // The _1 suffix marks a channel interface in the short tree.
    dir.Write("protocol_short/Video/SetVideo_1.xml", body);
    Edit("userEdit")->setText("admin");
    Edit("passwordEdit")->setText("old");
    ClickRadio("shortRadio");
    ChooseModule("Video");
    ClickRow("SetVideo");
    const std::string composed = PaneText("requestEdit");
    // A click composes the pane with a Content-Length that matches the file's body.
    ASSERT_NE(composed.find("Content-Length: " + std::to_string(body.size())), std::string::npos);
    const std::string fine = "No problems found; " + Sent(body.size());
    EXPECT_TRUE(WaitForCheck("requestCheckLabel", fine))
        << CheckLabel("requestCheckLabel")->text().toStdString();

    // Typing in the body leaves the pane's length stale: still no problem on this connection.
    SetPaneBytes(Pane("requestEdit"), composed + "<x/>");
    // "<x/>" adds 4 bytes, and the check counts the bytes actually in the pane rather than the
    // stale header.
    EXPECT_TRUE(WaitForCheck("requestCheckLabel", "No problems found; " + Sent(body.size() + 4)));
    // On the short kind a stale length is no fault, so Fix stays hidden.
    EXPECT_FALSE(Button("requestFixButton")->isVisibleTo(dlg.get()));

    const std::string changed =
        "The user name or password changed after the interface was clicked: this request sends "
        "the old ones; click the interface to use the new ones; " +
        Sent(body.size() + 4);
    struct Row {
        const char* name;
        const char* user;
        const char* password;
        bool warned;
    };
    // The last row restores both values as they were at the click, which must clear the warning
    // even though they changed twice.
    const Row rows[] = {
        {"password changed", "admin", "new", true},
        {"user changed", "root", "old", true},
        {"both back as clicked", "admin", "old", false},
    };
    for (const Row& row : rows) {
        Edit("userEdit")->setText(row.user);
        Edit("passwordEdit")->setText(row.password);
        EXPECT_TRUE(
            WaitForCheck("requestCheckLabel",
                         row.warned ? changed : "No problems found; " + Sent(body.size() + 4)))
            << row.name << ": " << CheckLabel("requestCheckLabel")->text().toStdString();
        // A warning stands out in the theme's own colours.
        EXPECT_EQ(CheckLabel("requestCheckLabel")->foregroundRole(),
                  row.warned ? QPalette::ToolTipText : QPalette::WindowText)
            << row.name;
        EXPECT_EQ(CheckLabel("requestCheckLabel")->font().bold(), row.warned) << row.name;
    }
    // The pane keeps the old Authorization until the interface is clicked again.
    Edit("passwordEdit")->setText("new");
    // Changing the credentials never rewrites the pane, and the typed "<x/>" stays.
    EXPECT_EQ(PaneText("requestEdit"), composed + "<x/>");
    ClickRow("SetVideo");
    // A fresh click composes again with the new password, so the text differs from the first
    // composition.
    EXPECT_NE(PaneText("requestEdit"), composed);
    EXPECT_TRUE(WaitForCheck("requestCheckLabel", fine))
        << CheckLabel("requestCheckLabel")->text().toStdString();

    // The long connection writes the pane as it stands: its length counts again.
    ClickRadio("longRadio");
    SetPaneBytes(Pane("requestEdit"), composed + "<x/>");
    // On the long kind the stale header is a problem again: for example, Content-Length 28 against
    // a body of 32 bytes.
    EXPECT_TRUE(WaitForCheck("requestCheckLabel", "Content-Length " + std::to_string(body.size()) +
                                                      ", body " + std::to_string(body.size() + 4) +
                                                      " bytes"))
        << CheckLabel("requestCheckLabel")->text().toStdString();
}

TEST_F(RequestEditorTest, CheckLineFollowsTyping) {
    QPlainTextEdit* pane = Pane("requestEdit");
    SetPaneBytes(pane, Request("", "<a></a>"));
    ASSERT_TRUE(WaitForCheck("requestCheckLabel", "No problems found"));
    pane->moveCursor(QTextCursor::End);
    pane->setFocus();
    // Typing "<b>" after "</a>" leaves a tag unclosed, and the check reports it at the new column
    // 10.
    QTest::keyClicks(pane, "<b>");
    EXPECT_TRUE(WaitForCheck("requestCheckLabel",
                             "XML error at line 4, column 10: Start-end tags mismatch"))
        << CheckLabel("requestCheckLabel")->text().toStdString();
    EXPECT_EQ(PaneText("requestEdit"), Request("", "<a></a><b>"));  // sent as it stands
}

TEST_F(RequestEditorTest, FixRewritesOnlyTheLengthValueAndUndoes) {
    // Line ends of three kinds and a tab: none of them may change with the value.
    const std::string head =
        "POST /SetVideoConfig HTTP/1.1\r\r\nHost: 127.0.0.1\nContent-Length:\t";
    // The value is followed by a space, and only the digits between the tab and that space are
    // replaced: 7 becomes 60.
    const std::string before = head + "7 \r\n\r\n" + kBody;
    const std::string after = head + std::to_string(kBody.size()) + " \r\n\r\n" + kBody;
    QPlainTextEdit* pane = Pane("requestEdit");
    SetPaneBytes(pane, before);
    // The Fix button appears only after the check has caught up, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Button("requestFixButton")->isVisible(); }));
    EXPECT_EQ(Button("requestFixButton")->accessibleName(), "Fix");
    ClickButton("requestFixButton");
    EXPECT_EQ(PaneText("requestEdit"), after);
    // Fix updates the check line at once, with no pause.
    EXPECT_EQ(CheckLabel("requestCheckLabel")->text(), "No problems found");
    EXPECT_FALSE(Button("requestFixButton")->isVisible());

    // Undo takes Fix back in one step, and Ctrl+Shift+Z redoes it, restoring the original line
    // ends byte for byte.
    PressOn(pane, Qt::Key_Z);
    EXPECT_EQ(PaneText("requestEdit"), before);
    PressOn(pane, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(PaneText("requestEdit"), after);
}

// One save case: the kind radio, the answer given to the form, the file expected below the data
// folder and the row expected selected in the list.
struct SaveRow {
    const char* name;
    const char* radio;
    InterfaceSaveAnswer answer;
    std::string file;  // below the data folder
    std::string row;   // in the interface list
};

TEST_F(RequestEditorTest, SaveAsInterfaceWritesTheBodyUnderTheRulesName) {
    // A file already in the module, so saving into an existing folder is covered.
    dir.Write("protocol_short/Video/GetOld.xml", "<old/>");
    // The rows cover the file name rules: a pair joined by '&', a channel with the _1 suffix, and
    // the long kind's SUBSCRIBE_ prefix and _test suffix.
    const SaveRow rows[] = {
        {"short, existing module",
         "shortRadio",
         {"Video", "GetVideo", "", false},
         "protocol_short/Video/GetVideo.xml",
         "GetVideo"},
        {"paired, new module",
         "shortRadio",
         {"Image", "GetImage", "SetImage", false},
         "protocol_short/Image/GetImage&SetImage.xml",
         "GetImage"},
        {"channel",
         "shortRadio",
         {"Image", "GetOsd", "", true},
         "protocol_short/Image/GetOsd_1.xml",
         "GetOsd"},
        {"long",
         "longRadio",
         {"Alarm", "SetSubscribe", "", false},
         "protocol_long/Alarm/SUBSCRIBE_SetSubscribe_test.xml",
         "SUBSCRIBE_SetSubscribe_test"},
    };
    for (const SaveRow& row : rows) {
        ClickRadio(row.radio);
        // The body holds a lone high byte and a CR CR LF, so the file must receive the pane's
        // bytes unchanged.
        const std::string body =
            "<" + std::string(row.answer.name.toStdString()) + ">\r\n\xC4\r\r\n</x>";
        // The wrong length of 1 does not stop the save: only the body is written.
        SetPaneBytes(Pane("requestEdit"), Request("Content-Length: 1\r\n", body));
        // Cleared so that each row sees just the previews its own save produced.
        seam.previews.clear();
        SaveAs(row.answer);
        ASSERT_TRUE(seam.messages.empty()) << row.name << ": " << seam.messages.front();
        // The preview shows the bare file name, taken here after the last slash.
        const std::string fileName = row.file.substr(row.file.rfind('/') + 1);
        EXPECT_EQ(seam.previews, std::vector<std::string>{fileName}) << row.name;
        EXPECT_EQ(TestDir::Read(dir / row.file), body) << row.name;
        // After saving, the module combo and the list move to the new interface and select it.
        EXPECT_EQ(Combo()->currentText(), row.answer.module) << row.name;
        ASSERT_NE(List()->currentItem(), nullptr) << row.name;
        EXPECT_EQ(List()->currentItem()->text(0).toStdString(), row.row) << row.name;
        EXPECT_TRUE(List()->currentItem()->isSelected()) << row.name;
        // The pane is left as the user had it.
        EXPECT_EQ(PaneText("requestEdit"), Request("Content-Length: 1\r\n", body)) << row.name;
    }
    // The form offered the existing folders of the kind in use.
    EXPECT_TRUE(seam.saveForms.front().modules.contains("Video"));
    // The first save ran on the short kind and the last on the long kind.
    EXPECT_TRUE(seam.saveForms.front().shortKind);
    EXPECT_FALSE(seam.saveForms.back().shortKind);
}

// The form opens on the current module, even a built-in one with no folder yet, and on the name,
// pair and channel whose click composes the pane's path again.
TEST_F(RequestEditorTest, SaveAsInterfaceOffersTheCurrentModuleAndTheRequestsOwnPath) {
    dir.Write("protocol_short/Video/SetVideo_1.xml", "<v/>");
    // For each clicked interface: its module, its row, the path its click writes, and what the
    // save form should offer back.
    const struct {
        const char* module;
        const char* row;
        const char* path;  // the pane's request line holds it
        InterfaceSaveAnswer offered;
    } rows[] = {
        {"PTZ", "PtzControl", "/PtzControl/1/Up", {"PTZ", "PtzControl", "", true}},
        {"System",
         "GetDateAndTime",
         "/GetDateAndTime",
         {"System", "GetDateAndTime", "SetDateAndTime", false}},
        {"Video", "SetVideo", "/SetVideo/1", {"Video", "SetVideo", "", true}},
    };
    ClickRadio("shortRadio");
    for (const auto& row : rows) {
        ChooseModule(row.module);
        ClickRow(row.row);
        // rfind at position 0 tests that the pane starts with this request line.
        ASSERT_EQ(PaneText("requestEdit").rfind(std::string("POST ") + row.path + " HTTP/1.1", 0),
                  0u)
            << row.row;
        // Resetting the answer makes the form return as cancelled, so nothing is saved.
        seam.nextSave.reset();  // the user looks and cancels
        Find<QAction>("saveAsInterfaceAction")->trigger();
        ASSERT_FALSE(seam.saveForms.empty());
        const InterfaceSaveForm& form = seam.saveForms.back();
        EXPECT_EQ(form.module, row.offered.module) << row.row;
        EXPECT_EQ(form.name, row.offered.name) << row.row;
        EXPECT_EQ(form.pairName, row.offered.pairName) << row.row;
        EXPECT_EQ(form.channel, row.offered.channel) << row.row;
        // What it offers is a file name the trees accept.
        EXPECT_TRUE(form.describe({form.module, form.name, form.pairName, form.channel}).ok)
            << row.row;
    }
    // Saved as offered, the new file's click goes to the same path.
    seam.nextSave = InterfaceSaveAnswer{"PTZ", "PtzControl", "", true};
    ChooseModule("PTZ");
    ClickRow("PtzControl");
    Find<QAction>("saveAsInterfaceAction")->trigger();
    ASSERT_TRUE(seam.messages.empty()) << seam.messages.front();
    EXPECT_TRUE(std::filesystem::exists(dir / "protocol_short/PTZ/PtzControl_1.xml"));
    ClickRow("PtzControl");
    EXPECT_EQ(PaneText("requestEdit").rfind("POST /PtzControl/1/Up HTTP/1.1", 0), 0u);
}

TEST_F(RequestEditorTest, SaveAsInterfaceAsksBeforeReplacingAndRefusesWhatNoFileNameHolds) {
    ClickRadio("shortRadio");
    const std::string path = dir / "protocol_short/Video/GetVideo.xml";
    dir.Write("protocol_short/Video/GetVideo.xml", "<old/>");
    SetPaneBytes(Pane("requestEdit"), Request("", "<new/>"));

    // A refusal to replace keeps the old file, and the question names the full path.
    seam.answerYes = false;
    SaveAs({"Video", "GetVideo", "", false});
    ASSERT_EQ(seam.questions.size(), 1u);
    EXPECT_NE(seam.questions[0].find(path), std::string::npos) << seam.questions[0];
    EXPECT_EQ(TestDir::Read(path), "<old/>");

    seam.answerYes = true;
    SaveAs({"Video", "GetVideo", "", false});
    EXPECT_EQ(TestDir::Read(path), "<new/>");

    // Get_Video is refused: the one message repeats what the form's preview last said, and no file
    // is added.
    SaveAs({"Video", "Get_Video", "", false});
    ASSERT_EQ(seam.messages.size(), 1u);
    EXPECT_EQ(seam.previews.back(), seam.messages.back());  // the form said so first
    EXPECT_EQ(ScanInterfaceFiles(dir / "protocol_short/Video"),
              std::vector<std::string>{"GetVideo"});

    // A cancelled form shows no message, so the count stays at 1.
    seam.nextSave.reset();  // cancelled: nothing written, nothing said
    Find<QAction>("saveAsInterfaceAction")->trigger();
    EXPECT_EQ(seam.messages.size(), 1u);
}

TEST_F(RequestEditorTest, UndoRedoAndReplaceAllByKeys) {
    QPlainTextEdit* pane = Pane("requestEdit");
    const std::string original = Request("", "<a>x</a><a>y</a>");
    SetPaneBytes(pane, original);
    pane->moveCursor(QTextCursor::End);
    pane->setFocus();
    QTest::keyClicks(pane, "z");
    EXPECT_EQ(PaneText("requestEdit"), original + "z");
    PressOn(pane, Qt::Key_Z);
    EXPECT_EQ(PaneText("requestEdit"), original);
    PressOn(pane, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(PaneText("requestEdit"), original + "z");
    // This undo takes the pane back to the original before the replace steps.
    PressOn(pane, Qt::Key_Z);

    // Ctrl+H opens the find bar with its replace row, and Ctrl+F below opens it without.
    PressOn(pane, Qt::Key_H);
    ASSERT_TRUE(Find<QWidget>("requestFindBar")->isVisible());
    ASSERT_TRUE(Edit("requestReplaceEdit")->isVisible());
    Edit("requestFindEdit")->setText("<a>");
    Edit("requestReplaceEdit")->setText("<b>");
    ClickButton("requestReplaceAll");
    EXPECT_EQ(PaneText("requestEdit"), Request("", "<b>x</a><b>y</a>"));
    PressOn(pane, Qt::Key_Z);  // one step undoes them all
    EXPECT_EQ(PaneText("requestEdit"), original);

    PressOn(pane, Qt::Key_F);
    EXPECT_FALSE(Edit("requestReplaceEdit")->isVisible());
    Edit("requestFindEdit")->setText("y");
    ClickButton("requestFindNext");
    EXPECT_EQ(pane->textCursor().selectedText(), "y");
    // Esc is sent to the find field, so it must close the bar and leave the window open.
    QTest::keyClick(Edit("requestFindEdit"), Qt::Key_Escape);
    EXPECT_FALSE(Find<QWidget>("requestFindBar")->isVisible());
    EXPECT_TRUE(dlg->isVisible());  // Esc closed the bar, not the window
}

TEST_F(RequestEditorTest, FontSizeFollowsCtrlPlusAndMinusInEveryPane) {
    const double start = dlg->FontPointSize();
    ASSERT_GT(start, 0);
    // Ctrl+Plus on one pane and Ctrl+Equal on another each add one point to the window-wide size,
    // so every pane ends at start + 2.
    PressOn(Pane("responseEdit"), Qt::Key_Plus);
    PressOn(Pane("requestEdit"), Qt::Key_Equal);
    EXPECT_EQ(dlg->FontPointSize(), start + 2);
    for (const char* name : {"requestEdit", "responseEdit", "pairRequestEdit", "pairResponseEdit"})
        EXPECT_EQ(Pane(name)->font().pointSizeF(), start + 2) << name;
    PressOn(Pane("requestEdit"), Qt::Key_Minus);
    EXPECT_EQ(dlg->FontPointSize(), start + 1);
    // A size of 1000 is clamped to at most 48 points.
    dlg->SetFontPointSize(1000);  // a remembered value out of reason is held in bounds
    EXPECT_LE(Pane("pairResponseEdit")->font().pointSizeF(), 48);
}

}  // namespace
