#pragma once
// The main window. It builds the controls, forwards the user's actions to the widget-free cores
// and controllers, and shows what they report.
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "AppSettings.h"
#include "DlgControls.h"
#include "PreferencesTarget.h"
#include "catalogue/Catalogue.h"
#include "catalogue/DataFolder.h"
#include "control/DiscoverySession.h"
#include "control/HistoryRecorder.h"
#include "control/LongSession.h"
#include "control/PlanSession.h"
#include "control/ShortExchanges.h"
#include "history/MessageHistory.h"
#include "shortconn/ShortSession.h"

class CDevicesPanel;
class CHistoryPane;
class CPlanPanel;
class QAction;
class CRequestEditor;
class CStatusBarView;
class IUiSeam;

class CZarn_DidUvozDlg : public QDialog, public IPreferencesTarget, private CDlgControls {
    Q_OBJECT
public:
    // seam: message boxes and file dialog; the dialog does not own it.
    CZarn_DidUvozDlg(const AppSettings& settings, IUiSeam* seam, QWidget* parent = nullptr);
    ~CZarn_DidUvozDlg() override;

    // Handlers, one per user action.
    void OnSelectLinkMode(int nLinkMode);
    void OnModuleSelected();
    void OnClickInterface();
    void OnShortSend();
    void OnPairSend();
    void OnLongSend();
    void OnSelectProtocol();
    void OnChangeIpUserPassword();
    void OnChangePort();
    void OnIpChanged();
    void OnSettingChanged();

    void LockSettings();
    void Connect();
    void Disconnect();
    void RebuildCatalogue();

    const CCatalogue& Catalogue() const { return m_catalogue; }
    const CLongConnection& LongConnection() const { return m_session.Connection(); }
    CLongConnection& LongConnection() { return m_session.Connection(); }
    const CShortSession& ShortSession() const { return m_exchanges.Session(); }
    const std::string& DataDir() const { return m_dataDir; }

    // The message history: what the actions of the same names call.
    bool SaveSelectedMessage();
    void ClearHistory();
    history::CMessageHistory& History() { return m_history; }
    CHistoryPane* HistoryPane() const { return m_historyPane; }
    // The request pane's body as a new interface file of the current kind, named in a form.
    void SaveRequestAsInterface();
    // The point size of every request and response pane; Ctrl+plus / Ctrl+minus step it.
    double FontPointSize() const override;
    void SetFontPointSize(double points) override;

    int m_nLinkMode = kLinkLong;
    QString m_strModule;
    std::string m_strProtocolFile;

    // The "Test plans" panel shown with the plan at path loaded (its reader's words in a box
    // when it cannot be read).
    void OpenPlan(const QString& path);
    // Runs the open plan against the device in the settings: every step, or the failed ones.
    void RunPlan(bool failedOnly);
    // Selects the history's rows of the step (index in the panel's list) and shows the first.
    void ShowStepInHistory(int index);
    CPlanSession& Plans() { return m_plans; }
    CPlanPanel* PlanPanel() const { return m_planPanel; }

    // Connection -> Find devices...: the "Devices found" panel, probing.
    void FindDevices();
    // A device found: its address, and its short port and HTTPS when it gave them, into the
    // fields (locked or not); refused while an exchange, a connect or a plan run reads them.
    void UseFoundDevice(const DeviceTarget& target);
    CDiscoverySession& Discovery() { return m_discovery; }
    CDevicesPanel* DevicesPanel() const { return m_devicesPanel; }

    // An exchange, a connect or a plan run under way off the UI thread; Cancel (the button, Esc)
    // abandons or stops it.
    bool IsBusy() const {
        return m_exchanges.IsBusy() || m_session.IsConnecting() || m_plans.IsRunning();
    }
    void CancelExchange();
    // A connection with no byte for this long is marked quiet in the status bar; 0: never.
    void SetQuietSeconds(int seconds);
    int QuietSeconds() const { return m_session.QuietSeconds(); }
    void RefreshStatus();  // the status bar's texts from the connection's counters

signals:
    // The history saved a plan file (Save as plan...); the test plans panel opens it.
    void planSaved(const QString& path);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // IPreferencesTarget
    QWidget* PreferencesWindow() override { return this; }
    RememberedFields FieldsToRemember() const override { return Fields(); }
    QString PasswordText() const override { return Password(); }
    std::optional<TransportSettings> TransportToRemember() const override;
    QLineEdit* AddressField() override { return m_ipEdit; }
    void OnAddressUsed(const std::function<void(const QString&)>& used) override {
        m_addressUsed = used;
    }
    QCheckBox* RememberPasswordBox() override { return m_rememberPasswordCheck; }

    void BuildWidgets();
    void BuildHistory();
    void BuildPlanPanel();
    void BuildDevicesPanel();
    void OnPlanRunning(bool running);
    runner::DeviceSettings PlanDevice() const;
    void ConnectSignals();
    // The subscription request of m_strProtocolFile into the request pane, unless refused.
    void ShowSubscribeRequest();
    void OnInitDialog();
    void OnDestroy();
    bool UpdateData(bool bSaveAndValidate);
    std::string FieldBytes(const QLineEdit* edit) const;
    // Shows the exchange's message box, if any; false when nothing was sent for want of an
    // interface. message: the exchange's ExchangeMessage.
    bool ReportExchange(ExchangeOutcome outcome, const std::string& message);
    // Shows a refusal (a port field's text is no port, a request file too large); false when
    // there is none.
    bool Refuse(const std::optional<std::string>& refusal);
    void ShowBusy();  // the controls as IsBusy() says
    void StartConnect(bool thenSend);
    void OnConnectDone(CLongConnection::ConnectResult result, bool thenSend);
    void OnShortSendDone(const ShortSendResult& result);
    void OnPairSendDone(const PairSendResult& result);
    void ShowCancelled(QPlainTextEdit* pane, bool append);
    void UpdateConnectionActions();

    IUiSeam* m_seam;
    AppSettings m_settings;
    DataFolderChoice m_dataFolder;
    std::string m_dataDir;
    CCatalogue m_catalogue;
    // The controllers record into it; both end in OnDestroy, which also deletes the pane that
    // reads it.
    history::CMessageHistory m_history;
    CHistoryRecorder m_recorder{m_history};
    CLongSession m_session;
    CShortExchanges m_exchanges;
    CPlanSession m_plans;
    CDiscoverySession m_discovery;
    bool m_destroyed = false;

    CHistoryPane* m_historyPane = nullptr;
    CPlanPanel* m_planPanel = nullptr;
    QAction* m_openPlanAction = nullptr;
    QAction* m_showPlansAction = nullptr;
    CDevicesPanel* m_devicesPanel = nullptr;
    QAction* m_findDevicesAction = nullptr;
    std::function<void(const QString&)> m_addressUsed;  // the recent addresses, when kept
    bool m_shownBusy = false;
    CStatusBarView* m_status = nullptr;
    CRequestEditor* m_editor = nullptr;
};
