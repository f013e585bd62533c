// Remembered settings across two windows: a store in a temporary folder, a keyring of our own.
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStringListModel>
#include <filesystem>
#include <optional>

#include "WindowFixture.h"
#include "app/Keyring.h"
#include "app/Preferences.h"
#include "app/SettingsStore.h"
#include "app/WindowFit.h"

namespace {
// An in-memory keyring. When reachable is false, every call returns Unreachable and leaves stored
// untouched. calls counts every call, reachable or not, so a test can show that the keyring was
// never used.
class FakeKeyring : public IKeyring {
public:
    KeyringStatus Read(QString& password) override {
        ++calls;
        if (!reachable) return KeyringStatus::Unreachable;
        // NotFound is kept apart from Unreachable: an empty keyring is not a failure.
        if (!stored) return KeyringStatus::NotFound;
        password = *stored;
        return KeyringStatus::Ok;
    }
    KeyringStatus Write(const QString& password) override {
        ++calls;
        if (!reachable) return KeyringStatus::Unreachable;
        stored = password;
        return KeyringStatus::Ok;
    }
    KeyringStatus Remove() override {
        ++calls;
        if (!reachable) return KeyringStatus::Unreachable;
        stored.reset();
        return KeyringStatus::Ok;
    }
    bool reachable = true;
    std::optional<QString> stored;
    int calls = 0;
};

QString Q(const char* text) { return QString::fromUtf8(text); }
}  // namespace

// Each test starts windows one after another over the same config file in configDir and the same
// FakeKeyring, so what one window leaves behind is what the next one reads.
class PreferencesTest : public WindowTest {
protected:
    // The settings a start with these options gets, as main() makes them.
    AppSettings FromCommandLine(QStringList args, const QString& passwordEnv = QString()) const {
        AppSettings s = Settings();
        // The program name is added as the first argument, so the callers pass only options.
        args.prepend(Q("diduvoz"));
        QString message;
        // Parsing must return Run; the parser's message is printed when it does not.
        EXPECT_EQ(ParseCommandLine(args, passwordEnv, s, message), SettingsParse::Run)
            << message.toStdString();
        // The config file is set after parsing, so every start uses this test's temporary file
        // whatever the options say.
        s.configFile = ConfigFile();
        return s;
    }
    QString ConfigFile() const { return QString::fromStdString(configDir / "console.conf"); }

    // A run up to the shown window; before: what the window's own code adds before it shows.
    AppSettings Start(AppSettings s, const std::function<void()>& before = {}) {
        // A settings store exists only when remembering is on; with --no-remember, CPreferences
        // gets a null store. Apply fills s in place, before the window is built from it.
        prefs = std::make_unique<CPreferences>(
            s.remember ? std::make_unique<CSettingsStore>(s.configFile) : nullptr, &keyring);
        prefs->Apply(s);
        dlg = std::make_unique<CZarn_DidUvozDlg>(s, &seam);
        // before runs after construction but before Attach, so widgets it adds, such as the test
        // splitter, already exist when Attach restores the layout.
        if (before) before();
        prefs->Attach(dlg.get(), &seam);
        dlg->show();
        return s;
    }
    // The window is closed before it is destroyed, and the preferences go last, so they outlive
    // the window they were attached to.
    void Close() {
        dlg->close();
        dlg.reset();
        prefs.reset();
    }
    QCheckBox* RememberBox() const { return Find<QCheckBox>("rememberPasswordCheck"); }
    // Counts messages equal to text in full, not messages that merely contain it.
    size_t MessagesSaying(const char* text) const {
        return size_t(std::count(seam.messages.begin(), seam.messages.end(), std::string(text)));
    }

    TestDir configDir;
    FakeKeyring keyring;
    std::unique_ptr<CPreferences> prefs;
};

TEST_F(PreferencesTest, WhatOneWindowLeavesTheNextOneShows) {
    const struct {
        const char* field;
        const char* value;
    } fields[] = {
        {"ipEdit", "10.1.2.3"},
        {"userEdit", "operator"},
        {"longPortEdit", "9001"},
        {"shortPortEdit", "8081"},
    };
    // Each start adds a splitter with the same object name and a fixed 300 by 100 size, so the
    // sizes set in the first window can be compared in the second.
    auto addSplitter = [this] {
        auto* splitter = new QSplitter(dlg.get());
        splitter->setObjectName(Q("testSplitter"));
        splitter->addWidget(new QWidget);
        splitter->addWidget(new QWidget);
        splitter->setFixedSize(300, 100);
        return splitter;
    };
    QSplitter* splitter = nullptr;
    Start(FromCommandLine({}), [&] { splitter = addSplitter(); });
    for (const auto& f : fields) Edit(f.field)->setText(Q(f.value));
    // Sizes are read back after being set, because a splitter may adjust the requested sizes; 60 +
    // 240 fills its fixed width of 300.
    splitter->setSizes({60, 240});
    const QList<int> sizes = splitter->sizes();
    // 1111 is wider than the offscreen screen, so the next start has to fit the width.
    dlg->resize(1111, 666);
    dlg->SetFontPointSize(15);
    Close();

    Start(FromCommandLine({}), [&] { splitter = addSplitter(); });
    for (const auto& f : fields) EXPECT_EQ(Edit(f.field)->text(), Q(f.value)) << f.field;
    EXPECT_EQ(splitter->sizes(), sizes);
    // The offscreen screen is 800 wide: the width is fitted to it, the height kept.
    EXPECT_EQ(dlg->size(), FirstWindowSize(QSize(1111, 666), dlg->minimumSizeHint(),
                                           dlg->screen()->availableGeometry().size()));
    // The remembered height of 666 fits on the screen, so it is kept unchanged.
    EXPECT_EQ(dlg->height(), 666);
    EXPECT_EQ(dlg->FontPointSize(), 15);
    EXPECT_EQ(Find<QPlainTextEdit>("requestEdit")->font().pointSizeF(), 15);
    // Only the fields and the layout: the kind and the module start as always.
    EXPECT_TRUE(Find<QRadioButton>("longRadio")->isChecked());
    EXPECT_EQ(Combo()->currentIndex(), -1);
}

// A window left on a larger screen, or on one gone since, opens within this run's screen.
TEST_F(PreferencesTest, ARememberedWindowOffThisScreenIsBroughtBack) {
    Start(FromCommandLine({}));
    // A size and position far outside the offscreen screen, as a window left on a larger or
    // missing screen would have.
    dlg->resize(4000, 3000);
    dlg->move(6000, 5000);
    Close();
    Start(FromCommandLine({}));
    const QRect area = dlg->screen()->availableGeometry();
    // Each bound is the larger of the screen area and the minimum size hint, because the window
    // cannot shrink below its hint.
    EXPECT_LE(dlg->width(), std::max(area.width(), dlg->minimumSizeHint().width()));
    EXPECT_LE(dlg->height(), std::max(area.height(), dlg->minimumSizeHint().height()));
    EXPECT_TRUE(area.contains(dlg->pos())) << dlg->pos().x() << "," << dlg->pos().y();
}

TEST_F(PreferencesTest, ShortTransportIsRememberedButNeverTheInsecureSwitch) {
    const std::string ca = dir.Write("certs/device-ca.pem", "-----BEGIN CERTIFICATE-----\n");
    seam.nextCaFile = QString::fromStdString(ca);
    Start(FromCommandLine({}));
    // Index 1 is the entry the next window must show as "Digest".
    Find<QComboBox>("authCombo")->setCurrentIndex(1);
    Find<QCheckBox>("httpsCheck")->setChecked(true);
    // The CA file comes from the seam's nextCaFile instead of a file dialog.
    Click(Button("caFileButton"));
    Find<QCheckBox>("insecureCheck")->setChecked(true);
    Close();

    Start(FromCommandLine({}));
    EXPECT_EQ(Find<QComboBox>("authCombo")->currentText(), Q("Digest"));
    EXPECT_TRUE(Find<QCheckBox>("httpsCheck")->isChecked());
    EXPECT_EQ(Find<QLabel>("caFileLabel")->text(), Q("device-ca.pem"));
    // The insecure switch comes back off after the restart, and its note is hidden.
    EXPECT_FALSE(Find<QCheckBox>("insecureCheck")->isChecked());
    EXPECT_FALSE(Find<QLabel>("insecureNote")->isVisibleTo(dlg.get()));
    EXPECT_TRUE(seam.messages.empty());
    Close();

    // A CA file gone since is said and left out; the rest stays.
    std::filesystem::remove(ca);
    Start(FromCommandLine({}));
    // The label falls back to "system store", HTTPS stays on, and exactly one message names the
    // missing file.
    EXPECT_EQ(Find<QLabel>("caFileLabel")->text(), Q("system store"));
    EXPECT_TRUE(Find<QCheckBox>("httpsCheck")->isChecked());
    ASSERT_EQ(seam.messages.size(), 1u);
    EXPECT_NE(seam.messages.front().find("device-ca.pem"), std::string::npos)
        << seam.messages.front();
}

TEST_F(PreferencesTest, RecentAddressesAreOfferedInTheAddressField) {
    Start(FromCommandLine({}));
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.1"}) {
        // As "Change IP/username/password", an edit, and "Change OK" do it.
        Edit("ipEdit")->setEnabled(true);
        Edit("ipEdit")->setText(Q(address));
        Edit("ipEdit")->setEnabled(false);
    }
    Edit("ipEdit")->setText(Q("10.0.0.3"));  // still in the field at close
    Close();

    Start(FromCommandLine({}));
    QCompleter* completer = Edit("ipEdit")->completer();
    ASSERT_NE(completer, nullptr);
    auto* model = qobject_cast<QStringListModel*>(completer->model());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->stringList(), (QStringList{Q("10.0.0.3"), Q("10.0.0.1"), Q("10.0.0.2")}));
}

// Options and the environment password fill the fields for one run only, unless the user edits
// them.
TEST_F(PreferencesTest, CommandLineAndEnvironmentWinForOneRun) {
    TestDir givenData;
    Start(FromCommandLine({Q("--data-dir"), QString::fromStdString(givenData.path())}));
    Edit("ipEdit")->setText(Q("10.9.9.9"));
    Edit("userEdit")->setText(Q("keeper"));
    Edit("passwordEdit")->setText(Q("kept"));
    RememberBox()->setChecked(true);
    Close();
    // Ticking the box with a password typed stored it in the keyring.
    ASSERT_EQ(keyring.stored, Q("kept"));

    // The options show in the fields; left as given, they do not replace what was remembered.
    Start(FromCommandLine({"--ip", "127.0.0.1", "--user", "once"}, Q("fromenv")));
    EXPECT_EQ(Edit("ipEdit")->text(), Q("127.0.0.1"));
    EXPECT_EQ(Edit("userEdit")->text(), Q("once"));
    EXPECT_EQ(Edit("passwordEdit")->text(), Q("fromenv"));
    Close();
    // The environment password shown in the field was never edited, so the keyring still holds the
    // earlier one.
    EXPECT_EQ(keyring.stored, Q("kept"));

    // A given field the user then changed is kept, as any edit is.
    const AppSettings third = Start(FromCommandLine({"--ip", "127.0.0.1"}));
    EXPECT_EQ(Edit("ipEdit")->text(), Q("127.0.0.1"));
    // Fields with no option given come from what was remembered, the password from the keyring.
    EXPECT_EQ(Edit("userEdit")->text(), Q("keeper"));
    EXPECT_EQ(Edit("passwordEdit")->text(), Q("kept"));
    // --data-dir is remembered: the folder has no field to change it in.
    EXPECT_EQ(third.dataDir, QString::fromStdString(givenData.path()));
    // The window uses the remembered folder even though this start gave no --data-dir.
    EXPECT_EQ(dlg->DataDir(), givenData.path());
    Edit("ipEdit")->setText(Q("10.7.7.7"));
    Close();
    // The address typed over a given --ip was kept, so a start without options shows it.
    Start(FromCommandLine({}));
    EXPECT_EQ(Edit("ipEdit")->text(), Q("10.7.7.7"));
}

// For each bad remembered value, the start shows one exact message that names the value and the
// file, and then uses the default.
TEST_F(PreferencesTest, RememberedValuesTheWindowCannotUseAreNamedAndTheDefaultUsed) {
    const std::string conf = ConfigFile().toStdString();
    const std::string missing = dir / "gone";
    const std::string file = dir.Write("a-file", "x");
    const struct {
        const char* name;
        const char* key;
        std::string value;
        const char* field;  // null: the data folder
        const char* shown;
        std::string message;
    } rows[] = {
        {"long port past 65535", "device/longPort", "85337", "longPortEdit", "8080",
         "The remembered long port \"85337\" in " + conf +
             " is not a port number from 1 to 65535; the default 8080 is used."},
        {"short port 0", "device/shortPort", "0", "shortPortEdit", "80",
         "The remembered short port \"0\" in " + conf +
             " is not a port number from 1 to 65535; the default 80 is used."},
        {"missing data folder", "dataFolder", missing, nullptr, nullptr,
         "No such data directory: " + missing + " (remembered in " + conf +
             "); the default data folder is used."},
        {"data folder that is a file", "dataFolder", file, nullptr, nullptr,
         "No such data directory: " + file + " (remembered in " + conf +
             "); the default data folder is used."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The bad value is written straight into the INI file before the start reads it.
        QSettings(ConfigFile(), QSettings::IniFormat)
            .setValue(Q(row.key), QString::fromStdString(row.value));
        // Messages are cleared before each start, so the exact comparison sees only this start's
        // message.
        seam.messages.clear();
        Start(FromCommandLine({}));
        EXPECT_EQ(seam.messages, std::vector<std::string>{row.message});
        if (row.field)
            EXPECT_EQ(Edit(row.field)->text(), Q(row.shown));
        else
            EXPECT_EQ(dlg->DataDir(), dir.path());
        Close();
    }
}

TEST_F(PreferencesTest, NoRememberStartsFromDefaultsAndStoresNothing) {
    Start(FromCommandLine({}));
    Edit("ipEdit")->setText(Q("10.1.1.1"));
    Close();
    const std::string before = TestDir::Read(ConfigFile().toStdString());
    // The first window must have written the file, or the comparison below would prove nothing.
    ASSERT_FALSE(before.empty());

    Start(FromCommandLine({"--no-remember"}));
    EXPECT_EQ(Edit("ipEdit")->text(), AppSettings().ip);
    EXPECT_FALSE(RememberBox()->isEnabled());
    Edit("ipEdit")->setText(Q("10.2.2.2"));
    dlg->resize(900, 500);
    Close();
    // The file is byte for byte the same after the --no-remember window closes, and the keyring
    // was never called.
    EXPECT_EQ(TestDir::Read(ConfigFile().toStdString()), before);
    EXPECT_EQ(keyring.calls, 0);

    // With --no-remember and a config path that does not exist, a start and a close do not create
    // the file.
    TestDir fresh;
    AppSettings s = FromCommandLine({"--no-remember"});
    s.configFile = QString::fromStdString(fresh / "never.conf");
    Start(s);
    Close();
    EXPECT_FALSE(std::filesystem::exists(fresh / "never.conf"));
}

// Passwords go only to the keyring, and only while the box is ticked; the config file never holds
// one.
TEST_F(PreferencesTest, PasswordOnlyInTheKeyringAndOnlyWhenTicked) {
    Start(FromCommandLine({}));
    EXPECT_TRUE(RememberBox()->isEnabled());
    EXPECT_FALSE(RememberBox()->isChecked());
    Edit("passwordEdit")->setText(Q("unticked-secret"));
    Close();
    EXPECT_EQ(keyring.calls, 0);
    EXPECT_FALSE(keyring.stored);

    Start(FromCommandLine({}));
    EXPECT_EQ(Edit("passwordEdit")->text(), AppSettings().password);
    Edit("passwordEdit")->setText(Q("first-secret"));
    // Ticking stores the typed password at once, not only at close.
    RememberBox()->click();
    EXPECT_EQ(keyring.stored, Q("first-secret"));
    Edit("passwordEdit")->setText(Q("second-secret"));
    Close();
    // The close stores the password in the field at that moment, replacing the one stored on
    // ticking.
    EXPECT_EQ(keyring.stored, Q("second-secret"));
    const std::string file = TestDir::Read(ConfigFile().toStdString());
    for (const char* secret : {"unticked-secret", "first-secret", "second-secret"})
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;

    Start(FromCommandLine({}));
    EXPECT_TRUE(RememberBox()->isChecked());
    EXPECT_EQ(Edit("passwordEdit")->text(), Q("second-secret"));
    // Unticking removes the stored password at once.
    RememberBox()->click();
    EXPECT_FALSE(keyring.stored);
    Close();

    Start(FromCommandLine({}));
    EXPECT_FALSE(RememberBox()->isChecked());
    EXPECT_EQ(Edit("passwordEdit")->text(), AppSettings().password);
    EXPECT_TRUE(seam.messages.empty());
}

TEST_F(PreferencesTest, AnUnreachableKeyringIsToldOnceAndStoresNothing) {
    keyring.reachable = false;
    Start(FromCommandLine({}));
    RememberBox()->click();
    // The failed write on ticking gives one message, and the box is unticked and disabled.
    EXPECT_EQ(MessagesSaying(CPreferences::kKeyringUnreachable), 1u);
    EXPECT_FALSE(RememberBox()->isChecked());
    EXPECT_FALSE(RememberBox()->isEnabled());
    RememberBox()->setChecked(true);  // even forced, the box says no more
    Close();
    EXPECT_EQ(MessagesSaying(CPreferences::kKeyringUnreachable), 1u);
    EXPECT_FALSE(keyring.stored);

    // A password kept earlier whose keyring has gone: said at start, once, and the box is off.
    keyring.reachable = true;
    Start(FromCommandLine({}));
    // Ticking while the keyring can be reached stores the default password, so the next start has
    // one to read.
    RememberBox()->click();
    Close();
    seam.messages.clear();
    keyring.reachable = false;
    Start(FromCommandLine({}));
    EXPECT_EQ(MessagesSaying(CPreferences::kKeyringUnreachable), 1u);
    EXPECT_FALSE(RememberBox()->isChecked());
    EXPECT_EQ(Edit("passwordEdit")->text(), AppSettings().password);
    Close();
    // The close adds no second message about the unreachable keyring.
    EXPECT_EQ(MessagesSaying(CPreferences::kKeyringUnreachable), 1u);
}

// Any window that gives what is kept through IPreferencesTarget is kept and restored; none of
// its controls needs a name.
TEST_F(PreferencesTest, AWindowOfAnotherKindIsKeptThroughItsTarget) {
    // A minimal target: a bare widget with an address field and a box, and a hide of the window
    // stands for a close.
    struct Target : IPreferencesTarget {
        QWidget window;
        QLineEdit* address = new QLineEdit(&window);
        QCheckBox* box = new QCheckBox(&window);
        double points = 9;
        QWidget* PreferencesWindow() override { return &window; }
        // The fields come back in this order as ip, user, long port and short port, as the checks
        // after the second Apply show.
        RememberedFields FieldsToRemember() const override {
            return {address->text(), Q("someone"), Q("9001"), Q("8081")};
        }
        QString PasswordText() const override { return Q("kept"); }
        QLineEdit* AddressField() override { return address; }
        QCheckBox* RememberPasswordBox() override { return box; }
        double FontPointSize() const override { return points; }
        void SetFontPointSize(double p) override { points = p; }
    };
    AppSettings s = FromCommandLine({});
    {
        CPreferences first(std::make_unique<CSettingsStore>(s.configFile), &keyring);
        first.Apply(s);
        Target target;
        first.Attach(&target, &seam);
        target.window.show();
        target.address->setText(Q("10.9.8.7"));
        target.points = 17;
        target.box->click();
        target.window.hide();  // what a close does
    }
    // Ticking the box stored the target's PasswordText.
    EXPECT_EQ(keyring.stored, Q("kept"));

    AppSettings again = FromCommandLine({});
    CPreferences second(std::make_unique<CSettingsStore>(again.configFile), &keyring);
    second.Apply(again);
    EXPECT_EQ(again.ip, Q("10.9.8.7"));
    EXPECT_EQ(again.user, Q("someone"));
    EXPECT_EQ(again.longPort, Q("9001"));
    EXPECT_EQ(again.shortPort, Q("8081"));
    EXPECT_EQ(again.password, Q("kept"));
    Target target;
    second.Attach(&target, &seam);
    // Attach restores the font size, the ticked box and the address completer, with the most
    // recent address as its first entry.
    EXPECT_EQ(target.points, 17);
    EXPECT_TRUE(target.box->isChecked());
    EXPECT_EQ(target.address->completer()->model()->index(0, 0).data().toString(), Q("10.9.8.7"));
}

// Blank input is ignored, surrounding spaces are trimmed, an address already present moves to the
// front, and adding an eleventh address drops the oldest.
TEST(RecentAddresses, NewestFirstOnceAndAtMostTen) {
    QStringList ten;
    for (int i = 0; i < 10; ++i) ten << QStringLiteral("10.0.0.%1").arg(i);
    QStringList tenWithNew = ten.mid(0, 9);
    tenWithNew.prepend(Q("10.1.1.1"));
    QStringList moved = ten;
    moved.move(5, 0);
    const struct {
        QStringList before;
        QString address;
        QStringList after;
    } cases[] = {
        {{}, Q("10.0.0.1"), {Q("10.0.0.1")}}, {{Q("a"), Q("b")}, Q("b"), {Q("b"), Q("a")}},
        {{Q("a")}, Q("  "), {Q("a")}},        {{Q("a")}, Q(" b "), {Q("b"), Q("a")}},
        {ten, Q("10.1.1.1"), tenWithNew},     {ten, Q("10.0.0.5"), moved},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithRecentAddress(c.before, c.address, CSettingsStore::kMaxRecentAddresses),
                  c.after)
            << c.address.toStdString();
}
