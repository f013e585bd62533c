// The window by keyboard alone: the Tab order, where focus starts, Tab and Ctrl+Tab in a request
// pane, Ctrl+Enter, Fix, the shortcut list and the picture window's keys.
#include <QAccessible>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QShortcut>
#include <QSignalSpy>

#include "WindowFixture.h"
#include "app/MainMenus.h"

namespace {

QString Q(const char* text) { return QString::fromUtf8(text); }

// The name set on it, else the one assistive tools read (a button's caption).
std::string NameOf(QWidget* w) {
    if (!w->accessibleName().isEmpty()) return w->accessibleName().toStdString();
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name).toStdString() : std::string();
}

class KeyboardTest : public WindowTest {
protected:
    void SetUp() override {
        AppSettings s = Settings();
        // Whatever a send reaches stays on this machine; port 1 refuses at once.
        s.ip = Q("127.0.0.1");
        s.longPort = Q("1");
        s.shortPort = Q("1");
        Open(s);
        dlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    }
    void Tab(Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, mods);
    }
};

// Every control that Tab can reach, in its place, whether shown and enabled now or not.
TEST_F(KeyboardTest, TabOrderRunsRowByRowThenColumnByColumn) {
    const std::vector<std::string> expected = {
        // the settings: address, ports, then how the console logs in and reaches the device
        "IP", "username", "password", "Change IP/username/password", "Long port", "Short port",
        "Change Port", "Remember password", "Authentication", "HTTPS", "CA file\u2026",
        "Skip certificate verification (insecure)",
        // the left column
        "Long connect", "Short connect", "Modules", "Interface Name",
        // the middle column: the pane, its find bar and check line, its buttons, the reply
        "Request", "Find", "Next", "Close", "Replace with", "Replace", "Replace all", "Fix",
        "Select Protocol", "Long connect send", "Short connect send", "Command response results:",
        // the right column
        "Paired request", "Find", "Next", "Close", "Replace with", "Replace", "Replace all", "Fix",
        "Send", "Paired command response results:"};
    std::vector<std::string> chain;
    QWidget* w = Edit("ipEdit");
    for (std::size_t guard = 0; guard < 200; ++guard, w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isWindow() == false) chain.push_back(NameOf(w));
        if (w == Pane("pairResponseEdit")) break;
    }
    EXPECT_EQ(chain, expected);
}

// The real keys, with the settings open to edit: each Tab lands on the next control shown and
// enabled, through the request pane to its buttons, and never types into a pane.
TEST_F(KeyboardTest, TabWalksTheShownControlsAndLeavesThePanes) {
    ClickButton("changeIdentityButton");
    ClickButton("changePortButton");
    ClickRadio("shortRadio");
    Edit("ipEdit")->setFocus();
    // clang-format off
    const std::vector<std::string> expected = {
        "IP", "username", "password", "Change OK", "Long port", "Short port", "Change OK",
        "Authentication", "HTTPS", "Short connect", "Modules", "Interface Name", "Request",
        "Select Protocol", "Short connect send", "Command response results:"};
    // clang-format on
    std::vector<std::string> walked{NameOf(QApplication::focusWidget())};
    while (walked.size() < expected.size()) {
        Tab();
        walked.push_back(NameOf(QApplication::focusWidget()));
    }
    EXPECT_EQ(walked, expected);
    EXPECT_TRUE(PaneText("requestEdit").empty());
    EXPECT_TRUE(PaneText("responseEdit").empty());

    // Back again, one step.
    Tab(Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), Button("shortSendButton"));
}

TEST_F(KeyboardTest, FocusStartsOnTheModulesNotRememberPassword) {
    EXPECT_EQ(QApplication::focusWidget(), Combo());
}

TEST_F(KeyboardTest, CtrlTabTypesATabInARequestPane) {
    for (const char* name : {"requestEdit", "pairRequestEdit"}) {
        SCOPED_TRACE(name);
        QPlainTextEdit* pane = Pane(name);
        pane->setEnabled(true);
        pane->setFocus();
        QTest::keyClicks(pane, Q("<a>"));
        QTest::keyClick(pane, Qt::Key_Tab, Qt::ControlModifier);
        QTest::keyClicks(pane, Q("1"));
        EXPECT_EQ(PaneText(name), "<a>\t1");
        EXPECT_EQ(QApplication::focusWidget(), pane);
    }
}

// Ctrl+Enter presses the send button of the kind in use, or the pair's Send in its pane; a
// disabled button is never pressed.
TEST_F(KeyboardTest, CtrlEnterPressesTheSendButtonOfTheKind) {
    const struct {
        const char* name;
        const char* kind;
        const char* focus;
        Qt::Key key;
        const char* pressed;  // nullptr: none
    } cases[] = {
        {"long kind", "longRadio", "requestEdit", Qt::Key_Return, "longSendButton"},
        {"short kind", "shortRadio", "requestEdit", Qt::Key_Return, "shortSendButton"},
        {"keypad Enter", "shortRadio", "interfaceList", Qt::Key_Enter, "shortSendButton"},
        {"paired pane", "shortRadio", "pairRequestEdit", Qt::Key_Return, "pairSendButton"},
        {"paired pane off", "shortRadio", "responseEdit", Qt::Key_Return, "shortSendButton"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClickRadio(c.kind);
        Pane("pairRequestEdit")->setEnabled(true);
        Button("pairSendButton")->setEnabled(true);
        QSignalSpy longSpy(Button("longSendButton"), &QPushButton::clicked);
        QSignalSpy shortSpy(Button("shortSendButton"), &QPushButton::clicked);
        QSignalSpy pairSpy(Button("pairSendButton"), &QPushButton::clicked);
        QWidget* focus = Find<QWidget>(c.focus);
        focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), focus);
        QTest::keyClick(focus, c.key, Qt::ControlModifier);
        WaitIdle();
        const std::string pressed = longSpy.count()    ? "longSendButton"
                                    : shortSpy.count() ? "shortSendButton"
                                    : pairSpy.count()  ? "pairSendButton"
                                                       : "";
        EXPECT_EQ(pressed, c.pressed);
        EXPECT_EQ(longSpy.count() + shortSpy.count() + pairSpy.count(), 1);
        EXPECT_EQ(PaneText("requestEdit").find('\n'), std::string::npos);
    }
    // A button the kind has switched off stays unpressed.
    ClickRadio("longRadio");
    QSignalSpy shortSpy(Button("shortSendButton"), &QPushButton::clicked);
    Button("longSendButton")->setEnabled(false);
    QSignalSpy longSpy(Button("longSendButton"), &QPushButton::clicked);
    Pane("requestEdit")->setFocus();
    QTest::keyClick(Pane("requestEdit"), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(longSpy.count() + shortSpy.count(), 0);
}

TEST_F(KeyboardTest, FixGivesTheFocusBackToThePane) {
    QPlainTextEdit* pane = Pane("requestEdit");
    SetPaneBytes(pane, "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\n<a>b</a>\r\n");
    pane->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Button("requestFixButton")->isVisible(); }));
    ClickButton("requestFixButton");
    EXPECT_NE(PaneText("requestEdit").find("Content-Length: 10\r\n"), std::string::npos);
    EXPECT_EQ(QApplication::focusWidget(), pane);
}

// The list holds every key the window answers, each once, in a table whose first column is the
// keys (a box's proportional font would not line up tabs).
TEST_F(KeyboardTest, ShortcutListHoldsEveryKeyInColumns) {
    auto* menus = dlg->findChild<CMainMenus*>();
    ASSERT_NE(menus, nullptr);
    const QList<CMainMenus::ShortcutRow> rows = menus->ShortcutRows();
    auto what = [&rows](const QString& keys) {
        for (const auto& r : rows)
            if (r.keys.split(QStringLiteral(", ")).contains(keys)) return r.what;
        return QString();
    };
    const struct {
        QKeySequence keys;
        const char* says;
    } cases[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Z), "Undo"},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "Redo"},
        {QKeySequence(Qt::CTRL | Qt::Key_F), "Find"},
        {QKeySequence(Qt::CTRL | Qt::Key_H), "replace"},
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), "Larger text"},
        {QKeySequence(Qt::CTRL | Qt::Key_Minus), "Smaller text"},
        {QKeySequence(Qt::CTRL | Qt::Key_Return), "Send"},
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), "tab"},
        {QKeySequence(Qt::CTRL | Qt::Key_S), "Save selected message"},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), "Save request as interface"},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L), "Clear history"},
        {QKeySequence(Qt::CTRL | Qt::Key_Q), "Quit"},
        {QKeySequence(Qt::CTRL | Qt::Key_W), "picture"},
    };
    for (const auto& c : cases) {
        const QString keys = c.keys.toString(QKeySequence::NativeText);
        EXPECT_TRUE(what(keys).contains(Q(c.says)))
            << keys.toStdString() << ": " << what(keys).toStdString();
    }
    // Whatever key an action or a shortcut object of the window carries is listed.
    QList<QKeySequence> carried;
    for (const QAction* a : dlg->actions()) carried += a->shortcuts();
    for (const QShortcut* s : dlg->findChildren<QShortcut*>()) carried += s->keys();
    for (const QKeySequence& k : carried)
        EXPECT_FALSE(what(k.toString(QKeySequence::NativeText)).isEmpty())
            << k.toString().toStdString();
    QStringList keys;
    for (const auto& r : rows) keys << r.keys;
    EXPECT_EQ(keys.removeDuplicates(), 0);

    const QString text = menus->ShortcutsText();
    EXPECT_TRUE(Qt::mightBeRichText(text));
    EXPECT_EQ(text.count(Q("<tr>")), rows.size());
    EXPECT_TRUE(
        text.contains(Q("<td style=\"padding-right:16px\"><nobr>Ctrl+Q</nobr></td><td>Quit</td>")))
        << text.toStdString();
}

TEST_F(KeyboardTest, PictureWindowClosesWithEscapeAndCtrlW) {
    const std::string path = dir / "shot.png";
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(QString::fromStdString(path)));
    auto* pictures = Find<QListWidget>("inspectorPictures");
    auto* item = new QListWidgetItem(Q("shot.png"), pictures);
    item->setData(Qt::UserRole, QString::fromStdString(path));
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        emit pictures->itemDoubleClicked(item);
        auto* window = Find<QLabel>("pictureWindow");
        ASSERT_TRUE(window->isVisible());
        // As a click on it would: the offscreen platform activates no window by itself.
        QApplication::setActiveWindow(window);
        ASSERT_EQ(QApplication::activeWindow(), window);
        QTest::keySequence(window, keys);
        EXPECT_FALSE(window->isVisible());
        EXPECT_TRUE(dlg->isVisible());
    }
}

}  // namespace
