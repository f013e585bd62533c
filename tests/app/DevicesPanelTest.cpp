// The "Devices found" panel in the real window, with a scripted round in place of the network:
// Connection -> Find devices... lists a device as it answers, "Use this device" fills the
// address, the short port and HTTPS, the panel stays open and the address becomes a recent one.
#include <poll.h>

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QCompleter>
#include <QLabel>
#include <QStringListModel>
#include <QTableView>

#include "WindowFixture.h"
#include "app/DevicesPanel.h"
#include "app/Keyring.h"
#include "app/Preferences.h"
#include "app/SettingsStore.h"
#include "tests/CannedReplyServer.h"

namespace {

class NoKeyring : public IKeyring {
public:
    KeyringStatus Read(QString&) override { return KeyringStatus::NotFound; }
    KeyringStatus Write(const QString&) override { return KeyringStatus::Ok; }
    KeyringStatus Remove() override { return KeyringStatus::Ok; }
};

class DevicesPanelTest : public WindowTest {
protected:
    // The window with a round that lists one device at xaddr, then listens until stopped.
    void Start(AppSettings s) {
        s.configFile = QString::fromStdString(dir / "console.conf");
        prefs = std::make_unique<CPreferences>(std::make_unique<CSettingsStore>(s.configFile),
                                               &keyring);
        prefs->Apply(s);
        Open(s);
        prefs->Attach(dlg.get(), &seam);
        dlg->Discovery().SetProbeFunction(
            [xaddr = xaddr](
                const discovery::ProbeOptions&, const discovery::DeviceReport& report,
                int stopFd) -> Result<discovery::ProbeSummary, discovery::ProbeFailure> {
                discovery::Device d;
                d.address = "urn:uuid:cam-1";
                d.xaddrs = {xaddr};
                d.facts.name = "Cam\x1b]0;owned\x07";
                d.origin = {"127.0.0.1", "v0", true};
                report(d);
                pollfd stop{stopFd, POLLIN, 0};
                while (::poll(&stop, 1, -1) != 1) {
                }
                return discovery::ProbeSummary{};
            });
    }
    // Connection -> Find devices..., and the first row chosen once it is listed.
    void FindAndSelect() {
        Find<QAction>("findDevicesAction")->trigger();
        auto* table = Find<QTableView>("devicesTable");
        ASSERT_TRUE(QTest::qWaitFor([&] { return table->model()->rowCount() == 1; }, 10000));
        EXPECT_FALSE(Named("Use this device")->isEnabled());
        table->selectRow(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Named("Use this device")->height() > 0; }));
    }
    void TearDown() override {
        dlg.reset();
        prefs.reset();
    }
    QWidget* Panel() const {
        for (QWidget* w : dlg->findChildren<QWidget*>())
            if (w->accessibleName() == QStringLiteral("Devices found")) return w;
        return nullptr;
    }
    QPushButton* Named(const char* accessible) const {
        for (QPushButton* b : Panel()->findChildren<QPushButton*>())
            if (b->accessibleName() == QString::fromUtf8(accessible)) return b;
        ADD_FAILURE() << accessible;
        return nullptr;
    }
    QString Cell(int row, int column) const {
        const QAbstractItemModel* model = Find<QTableView>("devicesTable")->model();
        return model->data(model->index(row, column)).toString();
    }

    std::string xaddr = "https://127.0.0.1:8443/onvif/device_service";
    NoKeyring keyring;
    std::unique_ptr<CPreferences> prefs;
};

}  // namespace

TEST_F(DevicesPanelTest, FoundDeviceFillsTheFieldsAndThePanelStaysOpen) {
    Start(Settings());
    ASSERT_NE(Panel(), nullptr);
    EXPECT_FALSE(Panel()->isVisible());
    ASSERT_NO_FATAL_FAILURE(FindAndSelect());
    EXPECT_TRUE(Panel()->isVisible());
    auto* table = Find<QTableView>("devicesTable");
    EXPECT_EQ(Cell(0, CDevicesPanel::kAddress), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Cell(0, CDevicesPanel::kName), QStringLiteral("Cam\\x1b]0;owned\\x07"));
    EXPECT_EQ(Cell(0, CDevicesPanel::kOtherSubnet), QStringLiteral("other subnet"));

    Click(Named("Use this device"));
    EXPECT_EQ(Edit("ipEdit")->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Edit("shortPortEdit")->text(), QStringLiteral("8443"));
    EXPECT_TRUE(Find<QCheckBox>("httpsCheck")->isChecked());
    EXPECT_TRUE(Panel()->isVisible());
    EXPECT_TRUE(dlg->Discovery().IsRunning());  // still listening for Hello and Bye
    // Filled, not unlocked: only the Change buttons do that.
    EXPECT_FALSE(Edit("ipEdit")->isEnabled());
    EXPECT_EQ(Button("changeIdentityButton")->text(),
              QString::fromUtf8(CDlgControls::kLockedIdentity));
    auto* recent = qobject_cast<QStringListModel*>(Edit("ipEdit")->completer()->model());
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(recent->stringList().value(0), QStringLiteral("127.0.0.1"));

    // A host name is refused as the command line refuses it, and the round goes on.
    Find<QLineEdit>("devicesAddressEdit")->setText(QStringLiteral("camera.local"));
    Click(Named("Probe an address"));
    EXPECT_TRUE(Find<QLabel>("devicesNoteLabel")->text().contains(QStringLiteral("camera.local")));
    EXPECT_EQ(table->model()->rowCount(), 1);

    Click(Named("Close"));
    EXPECT_FALSE(Panel()->isVisible());
    EXPECT_FALSE(dlg->Discovery().IsRunning());
}

// Filling the fields would abandon the exchange that reads them: the device waits for its end.
TEST_F(DevicesPanelTest, DeviceIsNotUsedWhileAnExchangeIsUnderWay) {
    CannedReplyServer server("", CannedReplyServer::End::Hold);
    xaddr = "http://127.0.0.9:81/onvif/device_service";
    AppSettings s = Settings();
    s.ip = QStringLiteral("127.0.0.1");
    s.shortPort = QString::fromStdString(server.PortText());
    s.longPort = QStringLiteral("1");
    s.replyTimeoutSeconds = 600;
    Start(s);
    ClickRadio("shortRadio");
    ChooseModule("System");
    ClickRow("GetDateAndTime");
    Click(Button("shortSendButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.RequestsRead() == 1; }, 10000));
    ASSERT_NO_FATAL_FAILURE(FindAndSelect());

    Click(Named("Use this device"));
    EXPECT_TRUE(dlg->IsBusy());
    EXPECT_EQ(Edit("ipEdit")->text(), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(Find<QLabel>("devicesNoteLabel")->text().contains(QStringLiteral("under way")));

    dlg->CancelExchange();
    WaitIdle();
    Click(Named("Use this device"));
    EXPECT_EQ(Edit("ipEdit")->text(), QStringLiteral("127.0.0.9"));
    EXPECT_EQ(Edit("shortPortEdit")->text(), QStringLiteral("81"));
    EXPECT_FALSE(Find<QCheckBox>("httpsCheck")->isChecked());
}
