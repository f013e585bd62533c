#pragma once
// The main window. It reads widgets, calls the widget-free cores and writes widgets back.
#include <QDialog>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppSettings.h"
#include "ConnectionStatus.h"
#include "ExchangeRunner.h"
#include "catalogue/Catalogue.h"
#include "catalogue/DataFolder.h"
#include "HistoryRecorder.h"
#include "events/SmartEvent.h"
#include "history/MessageHistory.h"
#include "longconn/LongConnection.h"
#include "shortconn/ShortSession.h"

class CHistoryPane;
class CRequestPaneTools;
class CShortTransportControls;
class IUiSeam;
class QAction;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTimer;
class QToolBar;
class QTreeWidget;
class QVBoxLayout;

class CZarn_DidUvozDlg : public QDialog, private ILongConnectionSink {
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
    const CLongConnection& LongConnection() const { return m_long; }
    CLongConnection& LongConnection() { return m_long; }
    const CShortSession& ShortSession() const { return m_short; }
    const std::string& DataDir() const { return m_dataDir; }

    // The message history: what the actions of the same names call.
    bool SaveSelectedMessage();
    void ClearHistory();
    history::CMessageHistory& History() { return m_history; }
    CHistoryPane* HistoryPane() const { return m_historyPane; }
    // The request pane's body as a new interface file of the current kind, named in a form.
    void SaveRequestAsInterface();
    // The point size of every request and response pane; Ctrl+plus / Ctrl+minus step it.
    double FontPointSize() const { return m_fontPointSize; }
    void SetFontPointSize(double points);

    int m_nLinkMode = kLinkLong;
    QString m_strModule;
    std::string m_strProtocolFile;

    // An exchange or connect under way off the UI thread; Cancel (the button, Esc) abandons it.
    bool IsBusy() const { return m_busy; }
    void CancelExchange();
    // A connection with no byte for this long is marked quiet in the status bar; 0: never.
    void SetQuietSeconds(int seconds);
    int QuietSeconds() const { return m_quietSeconds; }
    void RefreshStatus();  // the status bar's texts from the connection's counters
    // Menu commands.
    void OnOpenDataFolder();
    void OnShowShortcuts();
    void OnAbout();
    QString ShortcutsText() const;  // every shortcut of the window, one a line

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The window in pieces: controls, the settings rows above, the three columns below, and
    // the connections from controls to handlers.
    void BuildWidgets();
    void BuildControls();
    void BuildSettingsRows(QVBoxLayout* top);
    QHBoxLayout* BuildColumns();
    void ConnectSignals();
    void EnableSettingsFields(bool enable);  // the five fields of address, user, password, ports
    // The subscription request of m_strProtocolFile into the request pane, unless refused.
    void ShowSubscribeRequest();
    void OnInitDialog();
    void OnDestroy();
    bool UpdateData(bool bSaveAndValidate);
    std::string FieldBytes(const QLineEdit* edit) const;
    // Shows the exchange's message box, if any; false when nothing was sent for want of an
    // interface. message: the exchange's ExchangeMessage.
    bool ReportExchange(ExchangeOutcome outcome, const std::string& message);
    // Shows why a request file is refused (too large); false when there is nothing to refuse.
    bool RefuseRequestFile(const std::string& path);
    // Shows why a port field's text is no port (which: "long", "short"); false when it is one.
    bool RefusePort(QLineEdit* field, const char* which);
    void EnablePairPanes(bool enable);
    void OnLongSendFailed();  // UI thread, after a write that did not finish

    // Receiver thread side: hand texts to the UI thread without ever waiting for it.
    void OnMessage(const FramedMessage& message) override;
    void OnSmartEvent(const char* body, std::size_t length) override;
    void OnNote(const std::string& note) override;
    void OnClosedByDevice() override;
    void OnNotKept(const NotKept& failure) override;
    void PostToPane(std::string text, bool replace);
    void DrainPane();
    // The columns above, the message history below, in a splitter the user resizes.
    void BuildHistory(QVBoxLayout* top, QHBoxLayout* columns);
    // The request and reply of a short exchange into the history, when the request went out.
    void RecordShortExchange(history::Kind kind, const std::string& requestUtf8,
                             const ExchangeResult& exchange);

    // Off the UI thread: the job runs on m_runner; its end is handed back with FinishExchange.
    void BuildStatusBar(QVBoxLayout* top);
    void StartExchange(std::function<void(unsigned serial)> job);
    // From the job: posts done to the UI thread, where it runs unless the exchange numbered
    // serial was abandoned meanwhile.
    void FinishExchange(unsigned serial, std::function<void()> done);
    void AbandonExchange();  // cancels and joins without a report
    void SetBusy(bool busy);
    void StartConnect(bool thenSend);
    void OnConnectDone(CLongConnection::ConnectResult result, bool thenSend);
    void StartLongWrite();
    void OnShortSendDone(const ShortSendPlan& plan, ExchangeResult exchange);
    void OnPairSendDone(const ShortSendPlan& plan, ExchangeResult exchange);
    void ShowCancelled(QPlainTextEdit* pane, bool append);
    void SetLinkState(LinkState state);
    void UpdateConnectionActions();
    QMenuBar* BuildMenus();  // defined in DlgMenus.cpp

    // The request panes' colours, check lines and find bars, and the font size keys.
    void BuildEditor(QVBoxLayout* middle, QVBoxLayout* right);

    IUiSeam* m_seam;
    AppSettings m_settings;
    DataFolderChoice m_dataFolder;
    std::string m_dataDir;
    CCatalogue m_catalogue;
    CShortSession m_short;
    CSmartEventSaver m_saver;
    CLongConnection m_long;
    std::thread m_sendThread;  // the newest long-connection write; it joins the one before it
    bool m_destroyed = false;

    // Newest pending pane text from the receiver; stale ones are replaced, never queued.
    std::mutex m_paneMutex;
    bool m_paneReplace = false;
    std::string m_paneText;
    std::vector<std::string> m_paneAppend;
    std::atomic<bool> m_paneQueued{false};
    std::vector<std::string> m_notesSinceMessage;  // UI thread only

    QLineEdit* m_ipEdit = nullptr;
    QLineEdit* m_userEdit = nullptr;
    QLineEdit* m_passwordEdit = nullptr;
    QLineEdit* m_longPortEdit = nullptr;
    QLineEdit* m_shortPortEdit = nullptr;
    QPushButton* m_changeIdentityButton = nullptr;
    QPushButton* m_changePortButton = nullptr;
    QRadioButton* m_longRadio = nullptr;
    QRadioButton* m_shortRadio = nullptr;
    QComboBox* m_moduleCombo = nullptr;
    QTreeWidget* m_interfaceList = nullptr;
    QPlainTextEdit* m_requestEdit = nullptr;
    QPushButton* m_selectProtocolButton = nullptr;
    QPushButton* m_longSendButton = nullptr;
    QPushButton* m_shortSendButton = nullptr;
    QPlainTextEdit* m_responseEdit = nullptr;
    QPlainTextEdit* m_pairRequestEdit = nullptr;
    QPushButton* m_pairSendButton = nullptr;
    QPlainTextEdit* m_pairResponseEdit = nullptr;

    // The receiver and the send thread record into it; both end in OnDestroy, which also
    // deletes the pane that reads it.
    history::CMessageHistory m_history;
    CHistoryRecorder m_recorder{m_history};
    CHistoryPane* m_historyPane = nullptr;
    QAction* m_saveMessageAction = nullptr;
    QAction* m_clearHistoryAction = nullptr;
    std::unique_ptr<CShortTransportControls> m_transport;  // authorization, HTTPS
    CExchangeRunner m_runner;
    bool m_busy = false;
    bool m_connecting = false;
    unsigned m_exchangeSerial = 0;  // an end posted by an earlier serial is stale
    std::vector<std::pair<QWidget*, bool>> m_busyDisabled;  // and whether each was enabled
    LinkStatus m_link;
    std::chrono::steady_clock::time_point m_connectedAt;
    int m_quietSeconds = 60;
    std::atomic<std::uint64_t> m_messagesReceived{0};
    std::atomic<std::uint64_t> m_picturesSaved{0};
    QToolBar* m_connectionToolBar = nullptr;
    QAction* m_connectAction = nullptr;
    QAction* m_disconnectAction = nullptr;
    QStatusBar* m_statusBar = nullptr;
    QLabel* m_connectionStateLabel = nullptr;
    QLabel* m_receivedLabel = nullptr;
    QProgressBar* m_busyIndicator = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QTimer* m_statusTimer = nullptr;
    QCheckBox* m_rememberPasswordCheck = nullptr;  // kept by CPreferences; off without a store
    CRequestPaneTools* m_requestTools = nullptr;
    CRequestPaneTools* m_pairRequestTools = nullptr;
    QAction* m_saveAsInterfaceAction = nullptr;
    double m_fontPointSize = 0;
};
