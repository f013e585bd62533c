#pragma once
// The main window. It reads widgets, calls the widget-free cores and writes widgets back.
#include <QDialog>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppSettings.h"
#include "catalogue/Catalogue.h"
#include "catalogue/DataFolder.h"
#include "events/SmartEvent.h"
#include "longconn/LongConnection.h"
#include "shortconn/ShortSession.h"

class CRequestPaneTools;
class IUiSeam;
class QAction;
class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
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

    // The request pane's body as a new interface file of the current kind, named in a form.
    void SaveRequestAsInterface();
    // The point size of every request and response pane; Ctrl+plus / Ctrl+minus step it.
    double FontPointSize() const { return m_fontPointSize; }
    void SetFontPointSize(double points);

    int m_nLinkMode = kLinkLong;
    QString m_strModule;
    std::string m_strProtocolFile;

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
    bool ReportExchange(bool refusedNoInterface, ExchangeOutcome outcome,
                        const std::string& message);
    // Shows why a request file is refused (too large); false when there is nothing to refuse.
    bool RefuseRequestFile(const std::string& path);
    void EnablePairPanes(bool enable);
    void OnLongSendFailed();  // UI thread, after a write that did not finish

    // Receiver thread side: hand texts to the UI thread without ever waiting for it.
    void OnMessage(const FramedMessage& message) override;
    void OnSmartEvent(const char* body, std::size_t length) override;
    void OnNote(const std::string& note) override;
    void OnClosedByDevice() override;
    void PostToPane(std::string text, bool replace);
    void DrainPane();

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
    CRequestPaneTools* m_requestTools = nullptr;
    CRequestPaneTools* m_pairRequestTools = nullptr;
    QAction* m_saveAsInterfaceAction = nullptr;
    double m_fontPointSize = 0;
};
