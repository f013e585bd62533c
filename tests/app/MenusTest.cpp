// The menu bar, the boxes only the menus open, and what a first start shows before any choice.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <curl/curl.h>

#include "Version.h"
#include "WindowFixture.h"
#include "app/AboutText.h"

namespace {
// Converts a UTF-8 literal, so expected texts that hold non-ASCII characters, such as the ellipsis
// in "Find devices…", compare correctly with the window's QStrings.
QString Q(const char* text) { return QString::fromUtf8(text); }
}  // namespace

// Finds the window's own menu bar, checks its four menu titles in order, checks each command's
// menu, text and shortcut, and then triggers two commands whose effects are recorded by the seam.
TEST_F(WindowTest, MenusOfferTheirCommands) {
    Open();
    auto* bar = dlg->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    QStringList titles;
    // Mnemonic ampersands are stripped, so a title set as "&File" compares as "File".
    for (QAction* menu : bar->actions()) titles << menu->text().remove(QLatin1Char('&'));
    EXPECT_EQ(titles, (QStringList{Q("File"), Q("Connection"), Q("View"), Q("Help")}));

    // Each row names a menu and an action by object name, with the text and shortcut the action
    // must carry; an empty QKeySequence means the action has no shortcut.
    const struct {
        const char* menu;
        const char* action;
        const char* text;
        QKeySequence shortcut;
    } expected[] = {
        {"fileMenu", "openDataFolderAction", "Open data folder", {}},
        {"fileMenu", "quitAction", "Quit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {"themeMenu", "themeSystemAction", "System", {}},
        {"themeMenu", "themeLightAction", "Light", {}},
        {"themeMenu", "themeDarkAction", "Dark", {}},
        {"fileMenu", "openPlanAction", "Open plan...",
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
        {"connectionMenu", "findDevicesAction", "Find devices…",
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)},
        {"viewMenu", "showPlansAction", "Test plans",
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)},
        {"helpMenu", "shortcutsAction", "Keyboard shortcuts", {}},
        {"helpMenu", "aboutAction", "About", {}},
    };
    // The action must be one of that menu's own actions, not just a child somewhere in the window,
    // so a command moved to another menu fails here.
    for (const auto& e : expected) {
        auto* menu = dlg->findChild<QMenu*>(Q(e.menu));
        ASSERT_NE(menu, nullptr) << e.menu;
        auto* action = dlg->findChild<QAction*>(Q(e.action));
        ASSERT_NE(action, nullptr) << e.action;
        EXPECT_TRUE(menu->actions().contains(action)) << e.action;
        EXPECT_EQ(action->text(), Q(e.text));
        EXPECT_EQ(action->shortcut(), e.shortcut) << e.action;
    }

    // The seam records the folder instead of opening it: exactly one folder, the window's DataDir,
    // and no message box.
    dlg->findChild<QAction*>(Q("openDataFolderAction"))->trigger();
    EXPECT_EQ(seam.openedFolders, std::vector<std::string>{dlg->DataDir()});
    EXPECT_TRUE(seam.messages.empty());

    // The shortcut list arrives as one message holding an HTML table; a row pairing Ctrl+Q with
    // Quit shows that the list is built from the actions' real shortcuts.
    dlg->findChild<QAction*>(Q("shortcutsAction"))->trigger();
    ASSERT_EQ(seam.messages.size(), 1u);
    EXPECT_NE(seam.messages[0].find("<nobr>Ctrl+Q</nobr></td><td>Quit</td>"), std::string::npos)
        << seam.messages[0];
}

// The About text must name the app version, the Qt version in use at run time and the libcurl
// version the library reports, along with the licence line.
TEST_F(WindowTest, AboutNamesTheVersions) {
    Open();
    dlg->findChild<QAction*>(Q("aboutAction"))->trigger();
    ASSERT_EQ(seam.messages.size(), 1u);
    const QString about = QString::fromStdString(seam.messages[0]);
    for (const QString& part : {Q("DidUvoz Console " DIDUVOZ_VERSION), Q("Qt ") + Q(qVersion()),
                                Q("libcurl ") + Q(curl_version_info(CURLVERSION_NOW)->version),
                                Q("Licensed under the Apache License 2.0")})
        EXPECT_TRUE(about.contains(part)) << part.toStdString() << " in " << seam.messages[0];
    // The pugixml version is matched by pattern: a major number without a leading zero, a dot, and
    // a minor number.
    EXPECT_TRUE(about.contains(QRegularExpression(Q("pugixml [1-9][0-9]*\\.[0-9]+"))))
        << seam.messages[0];
}

// The cases cover a three-digit number (190 gives "1.9") and four-digit numbers (1130 gives
// "1.13"); 1100 gives "1.10", so the minor part keeps its trailing zero.
TEST(AboutText, PugixmlVersionNumbers) {
    const struct {
        int number;
        const char* text;
    } cases[] = {{1130, "1.13"}, {1100, "1.10"}, {1140, "1.14"}, {190, "1.9"}, {2000, "2.0"}};
    for (const auto& c : cases) EXPECT_EQ(PugixmlVersionText(c.number), Q(c.text)) << c.number;
}

TEST_F(WindowTest, FirstStartSaysWhatComesNext) {
    Open();
    for (const char* pane : {"requestEdit", "responseEdit", "pairRequestEdit", "pairResponseEdit"})
        EXPECT_FALSE(Pane(pane)->placeholderText().isEmpty()) << pane;
    EXPECT_TRUE(Pane("requestEdit")->placeholderText().contains(Q("Select Protocol")));
    EXPECT_EQ(Combo()->placeholderText(), Q("Choose a module"));
    // Index -1 means no module is chosen, so the combo shows its placeholder and its current text
    // is empty.
    EXPECT_EQ(Combo()->currentIndex(), -1);
    EXPECT_TRUE(Combo()->currentText().isEmpty());

    // A change of kind lists other modules and leaves none chosen again.
    ClickRadio("shortRadio");
    // A module is chosen under the short kind first, so the switch below has a choice to clear.
    ChooseModule(Q("System"));
    EXPECT_EQ(Combo()->currentText(), Q("System"));
    ClickRadio("longRadio");
    EXPECT_EQ(Combo()->currentIndex(), -1);
    EXPECT_EQ(Combo()->placeholderText(), Q("Choose a module"));
}
