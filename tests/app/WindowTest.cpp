/*
 * Drives the real main window through the WindowTest fixture. Each test writes request files under
 * the fixture's data directory, opens the window, then works its kind radios, module box, rows and
 * lock buttons. It then checks the widgets' texts, enabled states and what the seam recorded. The
 * request pane is filled by clicking a row of the chosen module, so most tests go in the order
 * radio, module, row. The last test grabs the tree's pixels to check that a selected row stays
 * readable under a light and a dark palette.
 */
#include "WindowFixture.h"

#include <QApplication>
#include <QImage>
#include <QStyle>
#include <cstdlib>
#include <map>

namespace {
// The short kind's built-in modules in the order the combo must show them, after any modules found
// as folders under protocol_short.
const std::vector<std::string> kBuiltinModules = {"System",  "Image",    "PTZ",     "Alarm",
                                                  "Network", "Security", "Maintain"};
}

TEST_F(WindowTest, StartStateShowsTheLongKindLocked) {
    // Written Subscribe first and Events second, yet the combo is expected to read Events then
    // Subscribe: the listing is checked in name order, not in write order.
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml", "<x/>");
    dir.Write("protocol_long/Events/SUBSCRIBE_Alarm_test.xml", "<x/>");
    Open();
    EXPECT_EQ(dlg->windowTitle(), "VuzEzuzOzod");
    EXPECT_TRUE(Find<QRadioButton>("longRadio")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>("shortRadio")->isChecked());
    EXPECT_EQ(ComboTexts(), (std::vector<std::string>{"Events", "Subscribe"}));
    // Index -1 means no module is chosen on start, so the interface list stays empty until the
    // user picks one.
    EXPECT_EQ(Combo()->currentIndex(), -1);
    EXPECT_EQ(List()->topLevelItemCount(), 0);
    EXPECT_EQ(List()->headerItem()->text(0), "Interface Name");

    struct Field {
        const char* name;
        const char* text;
        const char* accessible;
    };
    for (const Field& f :
         {Field{"userEdit", "admin", "username"}, Field{"passwordEdit", "580297", "password"},
          Field{"ipEdit", "192.168.226.64", "IP"}, Field{"longPortEdit", "8080", "Long port"},
          Field{"shortPortEdit", "80", "Short port"}}) {
        EXPECT_EQ(Edit(f.name)->text().toStdString(), f.text) << f.name;
        // Every field starts disabled because both lock groups start locked.
        EXPECT_FALSE(Edit(f.name)->isEnabled()) << f.name;
        EXPECT_EQ(Edit(f.name)->accessibleName().toStdString(), f.accessible);
    }
    EXPECT_EQ(Edit("passwordEdit")->echoMode(), QLineEdit::Password);

    struct ButtonState {
        const char* name;
        const char* text;
        bool enabled;
    };
    // Only the long kind's send button is enabled at start, matching the checked long radio; the
    // pair Send starts disabled.
    for (const ButtonState& b :
         {ButtonState{"changeIdentityButton", "Change IP/username/password", true},
          ButtonState{"changePortButton", "Change Port", true},
          ButtonState{"selectProtocolButton", "Select Protocol", true},
          ButtonState{"longSendButton", "Long connect send", true},
          ButtonState{"shortSendButton", "Short connect send", false},
          ButtonState{"pairSendButton", "Send", false}}) {
        EXPECT_EQ(Button(b.name)->text().toStdString(), b.text);
        EXPECT_EQ(Button(b.name)->isEnabled(), b.enabled) << b.name;
    }
    // No default button: Enter in a field must not press "Send".
    EXPECT_FALSE(Button("pairSendButton")->isDefault());
    EXPECT_TRUE(Pane("requestEdit")->isEnabled());
    EXPECT_TRUE(Pane("responseEdit")->isReadOnly());
    EXPECT_FALSE(Pane("pairRequestEdit")->isEnabled());
    EXPECT_FALSE(Pane("pairResponseEdit")->isEnabled());
    EXPECT_NE(Pane("responseEdit")->accessibleName(), Pane("pairResponseEdit")->accessibleName());
    EXPECT_NE(Pane("requestEdit")->accessibleName(), Pane("pairRequestEdit")->accessibleName());
    EXPECT_TRUE(seam.messages.empty());
}

TEST_F(WindowTest, ShortKindListsDirectoryModulesFirstThenBuiltins) {
    // An empty file is enough to make Zeta a module; both folder modules come before the
    // built-ins, Alpha ahead of Zeta.
    dir.Write("protocol_short/Zeta/GetZ.xml", "");
    dir.Write("protocol_short/Alpha/GetA&SetA_1.xml", "");
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml", "<x/>");
    Open();
    ClickRadio("shortRadio");
    EXPECT_TRUE(Button("shortSendButton")->isEnabled());
    EXPECT_FALSE(Button("longSendButton")->isEnabled());
    std::vector<std::string> expected = {"Alpha", "Zeta"};
    expected.insert(expected.end(), kBuiltinModules.begin(), kBuiltinModules.end());
    EXPECT_EQ(ComboTexts(), expected);

    // Selecting a directory module lists only its own records, never a built-in one.
    ChooseModule("Alpha");
    // The test expects the single row GetA from the file name GetA&SetA_1.xml.
    EXPECT_EQ(Rows(), std::vector<std::string>{"GetA"});
    ChooseModule("System");
    // System is a built-in, so its two rows come from the built-ins even though no System folder
    // was written.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"GetDeviceInfo", "GetDateAndTime"}));

    // Back to the long kind: no built-ins.
    ClickRadio("longRadio");
    // The long kind lists only its folder module, and the send buttons swap back.
    EXPECT_EQ(ComboTexts(), std::vector<std::string>{"Subscribe"});
    EXPECT_FALSE(Button("shortSendButton")->isEnabled());
    EXPECT_TRUE(Button("longSendButton")->isEnabled());
}

TEST_F(WindowTest, EmptyShortTreeGivesTheSevenBuiltinsAndPtzInOrder) {
    Open();
    ClickRadio("shortRadio");
    // With no protocol_short folder at all, the combo holds exactly the seven built-ins.
    EXPECT_EQ(ComboTexts(), kBuiltinModules);
    ChooseModule("PTZ");
    const std::vector<std::string> ptz = {
        "PtzGetCaps",          "PtzGetProtocolConfig", "PtzGetPresets",
        "PtzAddPreset",        "PtzDeletePreset",      "PtzModifyPresetPosition",
        "PtzModifyPresetName", "PtzGotoPreset",        "PtzGetCruises",
        "PtzGetCruise",        "PtzAddCruise",         "PtzDeleteCruise",
        "PtzModifyCruise",     "PtzRunCruise",         "PtzStopCruise",
        "PtzControl"};
    // PTZ must list its 16 records in this fixed order.
    EXPECT_EQ(Rows(), ptz);
}

TEST_F(WindowTest, ReclickingTheKindRebuildsAndKeepsTheModuleShown) {
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_SetSubscribe_test.xml", "<x/>");
    dir.Write("protocol_long/Alarm/SUBSCRIBE_Alarm_test.xml", "<x/>");
    Open();
    ChooseModule("Subscribe");
    EXPECT_EQ(Rows(), std::vector<std::string>{"SUBSCRIBE_SetSubscribe_test"});
    // Added after Subscribe was listed: the list shows it only once the module is chosen again.
    dir.Write("protocol_long/Subscribe/SUBSCRIBE_Other_test.xml", "<x/>");
    // Clicking the already checked long radio rebuilds the combo but keeps Subscribe shown; the
    // list is cleared until a module is chosen again.
    ClickRadio("longRadio");
    EXPECT_EQ(Combo()->currentText(), "Subscribe");
    EXPECT_EQ(List()->topLevelItemCount(), 0);
    ChooseModule("Subscribe");
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"SUBSCRIBE_Other_test", "SUBSCRIBE_SetSubscribe_test"}));

    // "Alarm" has a prefix match among the built-ins of the short kind.
    ChooseModule("Alarm");
    ClickRadio("shortRadio");
    EXPECT_EQ(Combo()->currentText(), "Alarm");
    EXPECT_EQ(List()->topLevelItemCount(), 0);
    // "Subscribe" has none: no selection.
    ClickRadio("longRadio");
    ChooseModule("Subscribe");
    ClickRadio("shortRadio");
    EXPECT_EQ(Combo()->currentIndex(), -1);
}

TEST_F(WindowTest, LockGroupsToggleIndependentlyAndLockSettingsLocksBoth) {
    Open();
    // The port group unlocks both port fields on its own while the IP stays locked, and its
    // caption reads Change OK until it is clicked again.
    ClickButton("changePortButton");
    EXPECT_EQ(Button("changePortButton")->text(), "Change OK");
    EXPECT_TRUE(Edit("longPortEdit")->isEnabled());
    EXPECT_TRUE(Edit("shortPortEdit")->isEnabled());
    EXPECT_FALSE(Edit("ipEdit")->isEnabled());
    ClickButton("changePortButton");
    EXPECT_EQ(Button("changePortButton")->text(), "Change Port");
    EXPECT_FALSE(Edit("longPortEdit")->isEnabled());

    ClickButton("changeIdentityButton");
    ClickButton("changePortButton");
    for (const char* f : {"ipEdit", "userEdit", "passwordEdit", "longPortEdit", "shortPortEdit"})
        EXPECT_TRUE(Edit(f)->isEnabled()) << f;
    EXPECT_EQ(Button("changeIdentityButton")->text(), "Change OK");
    // LockSettings relocks both groups at once and restores both captions, whatever state each
    // group was in.
    dlg->LockSettings();
    for (const char* f : {"ipEdit", "userEdit", "passwordEdit", "longPortEdit", "shortPortEdit"})
        EXPECT_FALSE(Edit(f)->isEnabled()) << f;
    EXPECT_EQ(Button("changeIdentityButton")->text(), "Change IP/username/password");
    EXPECT_EQ(Button("changePortButton")->text(), "Change Port");
}

TEST_F(WindowTest, EditingTheAddressResetsPanesAndListButNotTheCatalogue) {
    Open();
    ClickRadio("shortRadio");
    ChooseModule("System");
    ClickRow("GetDateAndTime");
    ASSERT_NE(PaneText("requestEdit"), "");
    ClickButton("changeIdentityButton");
    Edit("ipEdit")->setFocus();
    // The identity group is unlocked first so the IP field takes the key. One Backspace clears
    // both panes, the list and the module choice, and disables the pair Send.
    QTest::keyClick(Edit("ipEdit"), Qt::Key_Backspace);
    EXPECT_EQ(PaneText("requestEdit"), "");
    EXPECT_EQ(PaneText("responseEdit"), "");
    EXPECT_EQ(List()->topLevelItemCount(), 0);
    EXPECT_EQ(Combo()->currentIndex(), -1);
    EXPECT_FALSE(Button("pairSendButton")->isEnabled());
    // The catalogue keeps all 37 records: only the view is reset.
    EXPECT_EQ(dlg->Catalogue().Records().size(), 37u);

    // The short port changes nothing.
    ChooseModule("System");
    ClickRow("GetDeviceInfo");
    const std::string request = PaneText("requestEdit");
    ClickButton("changePortButton");
    Edit("shortPortEdit")->setFocus();
    // A keystroke in the short port leaves the request text and System's two rows untouched.
    QTest::keyClicks(Edit("shortPortEdit"), "1");
    EXPECT_EQ(PaneText("requestEdit"), request);
    EXPECT_EQ(List()->topLevelItemCount(), 2);
}

TEST_F(WindowTest, PanesUseFourSpaceTabs) {
    Open();
    for (const char* name :
         {"requestEdit", "responseEdit", "pairRequestEdit", "pairResponseEdit"}) {
        QPlainTextEdit* pane = Pane(name);
        // The tab stop must equal four widths of a space in the pane's own font.
        EXPECT_EQ(pane->tabStopDistance(),
                  4 * pane->fontMetrics().horizontalAdvance(QLatin1Char(' ')))
            << name;
    }
}

// Pixels of the selected row that stand apart from its background: the text, if it is drawn
// in a colour of its own.
int ContrastingPixels(QTreeWidget* list, QTreeWidgetItem* item) {
    const QImage image = list->viewport()->grab().toImage();
    // The row is inset 2 px on each side and 3 px at the bottom, keeping its edges out of the
    // count.
    const QRect rect = list->visualItemRect(item).adjusted(2, 2, -2, -3);
    std::map<QRgb, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    for (const auto& [rgb, n] : counts)
        if (n > most) most = n, background = rgb;
    int contrasting = 0;
    for (const auto& [rgb, n] : counts) {
        // This is a Manhattan distance over the three channels. Example: (230,230,230) on
        // (30,30,30) gives 200+200+200 = 600 and is counted, while a pixel within 50 per channel
        // sums to at most 150 and is not.
        const int distance = std::abs(qRed(rgb) - qRed(background)) +
                             std::abs(qGreen(rgb) - qGreen(background)) +
                             std::abs(qBlue(rgb) - qBlue(background));
        if (distance > 150) contrasting += n;
    }
    return contrasting;
}

TEST_F(WindowTest, SelectedRowIsReadableInLightAndDarkPalettes) {
    QPalette dark;
    // Both groups are set because the row is checked again after the list loses the focus.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        dark.setColor(group, QPalette::Window, QColor(45, 45, 45));
        dark.setColor(group, QPalette::Base, QColor(30, 30, 30));
        dark.setColor(group, QPalette::Text, QColor(230, 230, 230));
        dark.setColor(group, QPalette::WindowText, QColor(230, 230, 230));
        dark.setColor(group, QPalette::Highlight, QColor(42, 130, 218));
        dark.setColor(group, QPalette::HighlightedText, QColor(0, 0, 0));
        dark.setColor(group, QPalette::Midlight, QColor(70, 70, 70));
    }
    // Restores the application palette in its destructor, so it comes back even when an ASSERT
    // returns early.
    struct RestorePalette {
        QPalette original = QApplication::palette();
        ~RestorePalette() { QApplication::setPalette(original); }
    } restore;
    struct Case {
        const char* name;
        QPalette palette;
    };
    for (const Case& c :
         {Case{"light", QApplication::style()->standardPalette()}, Case{"dark", dark}}) {
        QApplication::setPalette(c.palette);
        Open();
        ClickRadio("shortRadio");
        ChooseModule("System");
        ClickRow("GetDeviceInfo");
        QTreeWidgetItem* item =
            List()->findItems(QStringLiteral("GetDeviceInfo"), Qt::MatchExactly).first();
        ASSERT_TRUE(item->isSelected()) << c.name;
        // More than 10 pixels must stand apart from the row's background.
        EXPECT_GT(ContrastingPixels(List(), item), 10) << c.name;
        // Still readable once the list loses the focus.
        Pane("requestEdit")->setFocus();
        EXPECT_GT(ContrastingPixels(List(), item), 10) << c.name << ", unfocused";
        // The window is destroyed before the next palette is set; the next Open builds a fresh one
        // under it.
        dlg.reset();
    }
}
