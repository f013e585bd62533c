/*
 * Runs the console's main window. It resolves the data folder and owns the catalogue, message
 * history, recorder, long session, short exchanges, plan session and discovery that its panes and
 * panels work on. UpdateData copies the link mode and module between the controls and
 * m_nLinkMode/m_strModule. The handlers then pass work to the long session, the short exchanges or
 * the plan session, and their results come back as signals to the On...Done slots. IsBusy gates
 * each send, connect and plan run, and ShowBusy disables controls while one is under way.
 * OnDestroy ends the work, closes the sessions and only then deletes the panels that read them.
 */
#include "CZarn_DidUvozDlg.h"

#include <cmath>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "DevicesPanel.h"
#include "HistoryPane.h"
#include "MainMenus.h"
#include "PaneText.h"
#include "PlanPanel.h"
#include "RequestEditor.h"
#include "ShortTransportControls.h"
#include "StatusBarView.h"
#include "Translations.h"
#include "UiSeam.h"
#include "WindowFit.h"
#include "common/PortNumber.h"
#include "longconn/Subscription.h"
#include "shortconn/Charset.h"
#include "shortconn/RequestCheck.h"

namespace {
const char* const kCaption = "VuzEzuzOzod";

QString Q(const char* text) { return QString::fromUtf8(text); }

// The command-line folder (empty when not given) and Qt's per-user writable location go to
// ChooseDataFolder. A problem it reports is only warned about; the chosen folder is still returned
// and used.
DataFolderChoice ResolveDataFolder(const AppSettings& settings) {
    DataFolderChoice folder = ChooseDataFolder(
        settings.dataDir.toStdString(),
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString());
    if (folder.problem) qWarning("%s", DataFolderMessage(*folder.problem).c_str());
    return folder;
}
}  // namespace

// m_dataDir comes from m_dataFolder, and the catalogue, history, session and plans are all built
// on m_dataDir. These members therefore have to be constructed after those two.
CZarn_DidUvozDlg::CZarn_DidUvozDlg(const AppSettings& settings, IUiSeam* seam, QWidget* parent)
    : QDialog(parent),
      m_seam(seam),
      m_settings(settings),
      m_dataFolder(ResolveDataFolder(settings)),
      m_dataDir(m_dataFolder.path),
      m_catalogue(m_dataDir, DisplayToLocal(settings.password)),
      m_history(JoinPath(m_dataDir, "ApiLog.txt"),
                history::CMessageHistory::SpoolPathBeside(JoinPath(m_dataDir, "ApiLog.txt"))),
      m_session(m_dataDir, m_recorder),
      m_exchanges(m_catalogue, m_recorder),
      m_plans(m_history, m_dataDir) {
    // The built-in ModifyPassword carries this one, whatever the field says later.
    m_recorder.MaskPassword(DisplayToLocal(settings.password));
    // Widgets first: OnInitDialog fills and enables controls that BuildWidgets creates.
    BuildWidgets();
    OnInitDialog();
}

// OnDestroy sets m_destroyed, so calling it again here or later does nothing.
CZarn_DidUvozDlg::~CZarn_DidUvozDlg() { OnDestroy(); }

void CZarn_DidUvozDlg::BuildWidgets() {
    setObjectName(QStringLiteral("mainDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    // Tab's order is set once all are built: SetKeyboardPath.
    BuildControls(this, m_seam);
    m_editor = new CRequestEditor(this, m_seam, Panes(), m_middle, m_right);
    // True when the user or password fields no longer match the credentials the short session last
    // used. It feeds both request checks below.
    auto credentialsChanged = [this] {
        return m_exchanges.Session().CredentialsChanged(FieldBytes(m_userEdit),
                                                        FieldBytes(m_passwordEdit));
    };
    // The first context checks the request pane, which is of the short kind only while the short
    // radio is checked. The second checks the pair pane, which is always short.
    m_editor->SetCheckContexts(
        [this, credentialsChanged] {
            const bool shortKind = m_shortRadio->isChecked();
            return RequestCheckContext{shortKind, shortKind && credentialsChanged()};
        },
        [credentialsChanged] {
            return RequestCheckContext{true, credentialsChanged()};
        });
    BuildHistory();
    BuildPlanPanel();
    BuildDevicesPanel();
    // Takes m_transport's insecure note, so the status bar is built after BuildControls has set up
    // the transport controls.
    m_status = new CStatusBarView(this, m_top, m_portRow, m_transport->insecureNote);
    // The menus take actions created by BuildHistory, BuildPlanPanel, BuildDevicesPanel, the
    // editor and the status bar. Building them earlier would hand over null actions.
    auto* menus = new CMainMenus(
        this, m_seam, QString::fromStdString(m_dataDir),
        {m_saveMessageAction, m_historyPane->SaveAsPlanAction(), m_editor->SaveAsInterfaceAction(),
         m_status->ConnectAction(), m_status->DisconnectAction(), m_findDevicesAction,
         m_clearHistoryAction, m_openPlanAction, m_showPlansAction});
    m_top->setMenuBar(menus->Bar());
    SetKeyboardPath(this, m_editor->RequestTabWidgets(), m_editor->PairTabWidgets());

    // Roughly the template's 895 x 462 dialog units, scaled to the font in use, within the screen.
    const QFontMetrics fm = fontMetrics();
    // A dialog unit is a quarter of the average character width across and an eighth of the font
    // height down. With a 7-pixel average width and 16-pixel height: 7*895/4 = 1566 by 16*462/8 =
    // 924 pixels, before the screen limits it.
    const QSize wanted(fm.averageCharWidth() * 895 / 4, fm.height() * 462 / 8);
    const QRect area = screen()->availableGeometry();
    resize(FirstWindowSize(wanted, minimumSizeHint(), area.size()));
    move(FirstWindowPosition(size(), area));

    // Last, because it connects widgets and sessions built by every step above.
    ConnectSignals();
}

void CZarn_DidUvozDlg::ConnectSignals() {
    connect(m_longRadio, &QRadioButton::clicked, this, [this] { OnSelectLinkMode(kLinkLong); });
    connect(m_shortRadio, &QRadioButton::clicked, this, [this] { OnSelectLinkMode(kLinkShort); });
    // Only a user's choice lists interfaces; selecting by program does not.
    connect(m_moduleCombo, &QComboBox::activated, this, [this] { OnModuleSelected(); });
    connect(m_interfaceList, &QTreeWidget::itemClicked, this, [this] { OnClickInterface(); });
    connect(m_interfaceList, &QTreeWidget::itemActivated, this, [this] { OnClickInterface(); });
    connect(m_shortSendButton, &QPushButton::clicked, this, [this] { OnShortSend(); });
    connect(m_pairSendButton, &QPushButton::clicked, this, [this] { OnPairSend(); });
    connect(m_longSendButton, &QPushButton::clicked, this, [this] { OnLongSend(); });
    connect(m_selectProtocolButton, &QPushButton::clicked, this, [this] { OnSelectProtocol(); });
    connect(m_changeIdentityButton, &QPushButton::clicked, this,
            [this] { OnChangeIpUserPassword(); });
    connect(m_changePortButton, &QPushButton::clicked, this, [this] { OnChangePort(); });
    connect(m_ipEdit, &QLineEdit::textChanged, this, [this] { OnIpChanged(); });
    // The user, password and long port share one handler. The address has its own handler, which
    // also clears the choices. The short port is not listed, so editing it neither abandons an
    // exchange nor closes the long connection.
    for (QLineEdit* edit : {m_userEdit, m_passwordEdit, m_longPortEdit})
        connect(edit, &QLineEdit::textChanged, this, [this] { OnSettingChanged(); });
    // The request checks depend on whether the credentials changed, so the panes are re-checked on
    // each keystroke in these fields.
    for (QLineEdit* edit : {m_userEdit, m_passwordEdit})
        connect(edit, &QLineEdit::textChanged, m_editor, &CRequestEditor::CheckPanes);
    connect(m_editor->SaveAsInterfaceAction(), &QAction::triggered, this,
            [this] { SaveRequestAsInterface(); });
    // Connecting from the status bar locks the settings fields first, as a send does.
    connect(m_status, &CStatusBarView::connectTriggered, this, [this] {
        LockSettings();
        Connect();
    });
    connect(m_status, &CStatusBarView::disconnectTriggered, this, [this] { Disconnect(); });
    connect(m_status, &CStatusBarView::cancelClicked, this, [this] { CancelExchange(); });
    connect(m_status, &CStatusBarView::refreshDue, this, [this] { RefreshStatus(); });
    connect(&m_session, &CLongSession::stateChanged, this, [this] { RefreshStatus(); });
    connect(&m_session, &CLongSession::connectingChanged, this, [this] { ShowBusy(); });
    // OnConnectDone receives thenSend back, so a connect started by a long send writes its request
    // once connected.
    connect(&m_session, &CLongSession::connectFinished, this, &CZarn_DidUvozDlg::OnConnectDone);
    connect(&m_session, &CLongSession::paneReport, this,
            [this](const PaneReport& r) { ShowPaneReport(r); });
    connect(&m_session, &CLongSession::writeFailed, this,
            [this] { m_seam->ShowMessage(this, CoreText(kMsgSendFail)); });
    connect(&m_exchanges, &CShortExchanges::busyChanged, this, [this] { ShowBusy(); });
    connect(&m_plans, &CPlanSession::runningChanged, this,
            [this](bool running) { OnPlanRunning(running); });
    connect(&m_exchanges, &CShortExchanges::shortSendFinished, this,
            &CZarn_DidUvozDlg::OnShortSendDone);
    connect(&m_exchanges, &CShortExchanges::pairSendFinished, this,
            &CZarn_DidUvozDlg::OnPairSendDone);
    connect(&m_exchanges, &CShortExchanges::shortSendCancelled, this,
            [this] { ShowCancelled(m_responseEdit, false); });
    connect(&m_exchanges, &CShortExchanges::pairSendCancelled, this,
            [this] { ShowCancelled(m_pairResponseEdit, false); });
}

void CZarn_DidUvozDlg::keyPressEvent(QKeyEvent* event) {
    // A dialog ends on Escape and presses its default button on Enter; here the first would drop
    // a long connection and end the console, the second send a request nobody asked for.
    switch (event->key()) {
    case Qt::Key_Escape:
        CancelExchange();  // when one is under way; the window stays either way
        event->accept();
        return;
    case Qt::Key_Return:
    // Swallowed, so a dialog's default button is never pressed.
    case Qt::Key_Enter: event->accept(); return;
    default: QDialog::keyPressEvent(event);
    }
}

void CZarn_DidUvozDlg::OnInitDialog() {
    // Writes the initial link mode to the radios before RebuildCatalogue reads it back from them.
    UpdateData(false);
    // An installed console works in the user's folder; say which, as nothing else shows it.
    if (m_dataFolder.kind == DataFolderKind::PerUser)
        setWindowTitle(
            tr("%1 - data folder: %2").arg(Q(kCaption), QString::fromStdString(m_dataDir)));
    else
        setWindowTitle(Q(kCaption));
    RebuildCatalogue();
    EnablePairPanes(false);
    ShowSettings(m_settings);
    // Seconds to milliseconds, rounded: 2.5 s gives 2500 ms.
    m_exchanges.Session().m_shortConn.receiveTimeoutMs =
        std::lround(m_settings.replyTimeoutSeconds * 1000);
    SetQuietSeconds(m_settings.quietSeconds);
    // The start state: settings fields locked, short send off and long send on.
    EnableSettingsFields(false);
    m_shortSendButton->setEnabled(false);
    m_longSendButton->setEnabled(true);
    UpdateData(false);
    FocusFirstField();
}

// Order matters: exchanges and plan runs are abandoned before the sessions close, and the panels
// go last because they read those sessions and the history.
void CZarn_DidUvozDlg::OnDestroy() {
    if (m_destroyed) return;
    // Hidden while whole: whoever keeps settings when it hides reads it before it goes.
    hide();
    m_destroyed = true;
    m_exchanges.Abandon();
    disconnect(&m_plans, nullptr, this, nullptr);  // what the run would still say finds no panel
    m_plans.Abandon();
    m_session.Close();
    // Cut before Close, so what discovery still emits while closing reaches no slot.
    disconnect(&m_discovery, nullptr, nullptr, nullptr);
    m_discovery.Close();
    delete m_devicesPanel;  // it reads the discovery session
    m_devicesPanel = nullptr;
    delete m_planPanel;  // it reads the plan session
    m_planPanel = nullptr;
    delete m_historyPane;  // it reads the history, which goes before the dialog's children
    m_historyPane = nullptr;
}

// true copies the controls into m_nLinkMode and m_strModule, false copies them back. With neither
// radio checked the mode is -1, and with no module selected the module is empty. When writing
// back, a module not found in the catalogue leaves the combo's current entry unchanged. The result
// is always true.
bool CZarn_DidUvozDlg::UpdateData(bool bSaveAndValidate) {
    if (bSaveAndValidate) {
        m_nLinkMode = m_longRadio->isChecked()    ? kLinkLong
                      : m_shortRadio->isChecked() ? kLinkShort
                                                  : -1;
        m_strModule = m_moduleCombo->currentIndex() >= 0 ? m_moduleCombo->currentText() : QString();
    } else {
        m_longRadio->setChecked(m_nLinkMode == kLinkLong);
        m_shortRadio->setChecked(m_nLinkMode == kLinkShort);
        int index = FindModuleByPrefix(m_catalogue.Modules(), m_strModule.toStdString());
        if (index >= 0) m_moduleCombo->setCurrentIndex(index);
    }
    return true;
}

// The field's displayed text converted to the local byte form the sessions and catalogue work in.
std::string CZarn_DidUvozDlg::FieldBytes(const QLineEdit* edit) const {
    return DisplayToLocal(edit->text());
}

// Reads the radios first, so the catalogue is rebuilt for the mode now checked, and writes the
// controls back once the module list is refilled.
void CZarn_DidUvozDlg::RebuildCatalogue() {
    UpdateData(true);
    m_catalogue.RebuildCatalogue(m_nLinkMode);
    ShowModules(m_catalogue.Modules(), m_nLinkMode == kLinkShort);
    UpdateData(false);
}

void CZarn_DidUvozDlg::OnSelectLinkMode(int nLinkMode) {
    RebuildCatalogue();  // reads the controls first and writes them back last
    // Uses the clicked mode directly; RebuildCatalogue has already stored the same mode in
    // m_nLinkMode from the radios.
    m_shortSendButton->setEnabled(nLinkMode == kLinkShort);
    m_longSendButton->setEnabled(nLinkMode == kLinkLong);
    // The panes stay as they are; only the short kind sends an offered pair.
    m_pairSendButton->setEnabled(nLinkMode == kLinkShort && m_pairRequestEdit->isEnabled());
    m_editor->CheckPanes();
}

void CZarn_DidUvozDlg::OnModuleSelected() {
    UpdateData(true);
    // The module number is taken from the combo's item data only for the short kind. The long kind
    // looks interfaces up by module name with -1.
    int number = -1;
    if (m_nLinkMode == kLinkShort && m_moduleCombo->currentIndex() >= 0)
        number = m_moduleCombo->currentData().toInt();
    ShowInterfaces(
        m_catalogue.InterfacesOfModule(m_nLinkMode, DisplayToLocal(m_strModule), number));
    UpdateData(false);
}

// Short kind: the session builds the request from the clicked interface and the fields. A failed
// build empties the request pane and shows the reason. Long kind: the protocol file becomes
// protocol_long/<module>/<interface>.xml under the data folder, and its subscribe request is then
// checked and built. With neither mode, a click does nothing.
void CZarn_DidUvozDlg::OnClickInterface() {
    const QList<QTreeWidgetItem*> selected = m_interfaceList->selectedItems();
    const QString itemText = selected.isEmpty() ? QString() : selected.first()->text(0);
    if (m_nLinkMode == kLinkShort) {
        // In the short kind, an empty selection changes nothing, not even the reply panes.
        if (selected.isEmpty()) return;
        ClearReplies();
        m_transport->ApplyTo(m_exchanges.Session().m_shortConn);
        const auto click = m_exchanges.Session().Click(
            m_catalogue, DisplayToLocal(itemText), FieldBytes(m_ipEdit),
            FieldBytes(m_shortPortEdit), FieldBytes(m_userEdit), FieldBytes(m_passwordEdit));
        SetPaneBytes(m_requestEdit, click.value_or(std::string()));
        m_editor->CheckPanes();  // the credentials are the fields' again
        if (!click)
            m_seam->ShowMessage(this, CoreText(LocalToDisplay(RequestFileMessage(click.error()))));
        return;
    }
    if (m_nLinkMode != kLinkLong) return;
    m_strProtocolFile =
        JoinPath(JoinPath(JoinPath(m_dataDir, "protocol_long"), DisplayToLocal(m_strModule)),
                 DisplayToLocal(itemText) + ".xml");
    ShowSubscribeRequest();
}

void CZarn_DidUvozDlg::OnSelectProtocol() {
    const QString chosen = m_seam->ChooseXmlFile(this);
    // A cancelled choice keeps the previous protocol file and the pane as they are.
    if (chosen.isEmpty()) return;
    m_strProtocolFile = chosen.toStdString();
    ShowSubscribeRequest();
}

void CZarn_DidUvozDlg::ShowSubscribeRequest() {
    // An unreadable or invalid file is reported and the pane keeps its text. If the request cannot
    // be built, the pane is also left as it was, with no message.
    if (const auto checked = CheckRequestFile(m_strProtocolFile); !checked) {
        m_seam->ShowMessage(this, CoreText(LocalToDisplay(RequestFileMessage(checked.error()))));
        return;
    }
    const std::string name = InterfaceNameFromPath(m_strProtocolFile);
    if (auto request = BuildSubscribeRequest(FieldBytes(m_ipEdit), name, m_strProtocolFile,
                                             FieldBytes(m_userEdit), FieldBytes(m_passwordEdit),
                                             m_session.Connection().ServerAddress()))
        SetPaneBytes(m_requestEdit, *request);
}

// Order: the busy check, then the port refusal before anything is locked or closed. Then the
// settings lock, the long connection closed so the device's pushes do not mix in, and the panes
// cleared.
void CZarn_DidUvozDlg::OnShortSend() {
    if (IsBusy()) return;
    // Before libcurl, which would only say "Send fail".
    if (Refuse(port_number::Refusal("short", FieldBytes(m_shortPortEdit)))) return;
    LockSettings();
    m_session.CloseForShortExchange();
    ClearPane(m_pairRequestEdit);
    // The reply panes are cleared only once the session has an interface path; before that, they
    // keep what they show.
    if (!m_exchanges.Session().m_strPath.empty()) {
        ClearPane(m_pairResponseEdit);
        ClearPane(m_responseEdit);
    }
    m_transport->ApplyTo(m_exchanges.Session().m_shortConn);
    // A false start means no interface was selected, reported like a NoInterface outcome.
    if (!m_exchanges.StartShortSend(FieldBytes(m_ipEdit), FieldBytes(m_shortPortEdit),
                                    PaneBytes(m_requestEdit), FieldBytes(m_passwordEdit)))
        ReportExchange(ExchangeOutcome::NoInterface, kMsgSelectInterface);
}

void CZarn_DidUvozDlg::OnShortSendDone(const ShortSendResult& result) {
    // Only NoInterface returns false; it leaves the response pane untouched.
    if (!ReportExchange(result.outcome, result.note)) return;
    SetPaneBytes(m_responseEdit,
                 ResponsePaneText(result.outcome, result.displayReply, result.note));
    // Only when the reply offers a pair are the pair panes enabled and filled with the pair
    // request.
    if (result.offerPair) {
        EnablePairPanes(true);
        SetPaneBytes(m_pairRequestEdit, result.pairRequestText);
    }
}

// Returns false only for NoInterface, which ends the caller's handling. Every other outcome goes
// on to fill its pane.
bool CZarn_DidUvozDlg::ReportExchange(ExchangeOutcome outcome, const std::string& message) {
    if (outcome == ExchangeOutcome::NoInterface) {
        m_seam->ShowMessage(this, CoreText(Q(message.c_str())));
        return false;
    }
    // Without a request line or a URL the window stays silent; a broken-off reply ends with its
    // note in the pane instead. NoReply is not "Send fail": the request went out, and sending it
    // again may apply it twice.
    if (outcome == ExchangeOutcome::HostMismatch || outcome == ExchangeOutcome::SendFailed ||
        outcome == ExchangeOutcome::NoReply)
        m_seam->ShowMessage(this, CoreText(Q(message.c_str())));
    return true;
}

// Shows the refusal text and returns true when there is one. Returns false when there is nothing
// to refuse.
bool CZarn_DidUvozDlg::Refuse(const std::optional<std::string>& refusal) {
    if (!refusal) return false;
    m_seam->ShowMessage(this, CoreText(LocalToDisplay(*refusal)));
    return true;
}

void CZarn_DidUvozDlg::OnPairSend() {
    // Pair sends exist only in the short kind and need a pair path from an earlier short reply.
    if (IsBusy() || m_nLinkMode != kLinkShort) return;
    if (m_exchanges.Session().m_strPairPath.empty()) {
        m_seam->ShowMessage(this, CoreText(kMsgSelectInterface));
        return;
    }
    ClearPane(m_pairResponseEdit);
    m_transport->ApplyTo(m_exchanges.Session().m_shortConn);
    m_exchanges.StartPairSend(PaneBytes(m_pairRequestEdit), FieldBytes(m_passwordEdit));
}

void CZarn_DidUvozDlg::OnPairSendDone(const PairSendResult& result) {
    if (!ReportExchange(result.outcome, result.note)) return;
    std::string shown = result.rawReply;
    // For these two outcomes the note is appended to the raw reply. "abc" becomes "abc\r\n"
    // followed by the note, while a reply already ending in '\n' takes the note directly.
    if (result.outcome == ExchangeOutcome::BrokenOff ||
        result.outcome == ExchangeOutcome::StaleLoop) {
        if (!shown.empty() && shown.back() != '\n') shown += "\r\n";
        shown += result.note;
    }
    SetPaneBytes(m_pairResponseEdit, ResponsePaneText(result.outcome, shown, result.note));
}

void CZarn_DidUvozDlg::OnLongSend() {
    if (IsBusy()) return;
    LockSettings();
    // Without an open connection, any half-made one is dropped and a new connect begins.
    // OnConnectDone then writes the pane's request.
    if (!m_session.IsOpen()) {
        Disconnect();
        StartConnect(true);  // the write follows once connected
        return;
    }
    UpdateData(true);
    m_session.Write(PaneBytes(m_requestEdit), FieldBytes(m_passwordEdit));
}

void CZarn_DidUvozDlg::Connect() {
    // An exchange, connect or plan run under way makes the status bar's Connect do nothing.
    if (!IsBusy()) StartConnect(false);
}

void CZarn_DidUvozDlg::StartConnect(bool thenSend) {
    // Said here, before the status bar would name the port as if it were being reached.
    if (Refuse(port_number::Refusal("long", FieldBytes(m_longPortEdit)))) return;
    m_session.StartConnect(FieldBytes(m_ipEdit), FieldBytes(m_userEdit), FieldBytes(m_passwordEdit),
                           FieldBytes(m_longPortEdit), thenSend);
}

void CZarn_DidUvozDlg::OnConnectDone(CLongConnection::ConnectResult result, bool thenSend) {
    using R = CLongConnection::ConnectResult;
    // A cancelled connect appends the note below the request pane's text and shows no message box.
    if (result == R::Cancelled) {
        ShowCancelled(m_responseEdit, true);
        return;
    }
    if (const auto message = ConnectResultMessage(result))
        m_seam->ShowMessage(this, CoreText(Q(*message)));
    // The field a refusal names takes the focus.
    if (result == R::EmptyUser) m_userEdit->setFocus();
    if (result == R::EmptyPassword) m_passwordEdit->setFocus();
    if (result == R::ZeroAddress) m_ipEdit->setFocus();
    if (!thenSend) return;
    UpdateData(true);
    // Even after a message about the failure, a send that was waiting reports that nothing was
    // written.
    if (!m_session.IsOpen()) {  // the connect failed: nothing to write to
        m_seam->ShowMessage(this, CoreText(kMsgSendFail));
        return;
    }
    m_session.Write(PaneBytes(m_requestEdit), FieldBytes(m_passwordEdit));
}

std::optional<TransportSettings> CZarn_DidUvozDlg::TransportToRemember() const {
    return m_transport->Remembered();
}

// Forwarder: the session ends a connect under way and the connection.
void CZarn_DidUvozDlg::Disconnect() { m_session.Disconnect(); }

// Forwarders: the controls lock and unlock themselves.
void CZarn_DidUvozDlg::LockSettings() { LockSettingsFields(); }

void CZarn_DidUvozDlg::OnChangeIpUserPassword() { ToggleIdentityLock(); }

void CZarn_DidUvozDlg::OnChangePort() { TogglePortLock(); }

void CZarn_DidUvozDlg::OnIpChanged() {
    OnSettingChanged();
    // A new address also clears the module and interface choices, besides what any setting change
    // does.
    ClearChoices();
}

void CZarn_DidUvozDlg::OnSettingChanged() {
    // A short exchange under way was composed from the settings before the change.
    m_exchanges.Abandon();
    m_session.CloseForSettingsChange();
}

// ---- message history ----

void CZarn_DidUvozDlg::BuildHistory() {
    // Captured pictures go to the pic folder under the data folder.
    m_historyPane = new CHistoryPane(m_history, m_seam, JoinPath(m_dataDir, "pic"), this);
    m_historyPane->onNotKept = [this](const NotKept& failure) {
        m_recorder.ReportNotKept(failure);
    };
    // Whatever thread finds it: the pane hears of it at once, under the message shown.
    m_recorder.showNote = [this](const std::string& note) { m_session.PostNote(note); };
    // The description reads like "<address> (short port 80, long port 9000)", built from the
    // fields at the moment a plan is saved. The password comes from the start-up settings, not
    // from the field.
    m_historyPane->planSource = [this] {
        return CHistoryPane::PlanSource{m_dataDir, DisplayToLocal(m_settings.password),
                                        FieldBytes(m_ipEdit) + " (short port " +
                                            FieldBytes(m_shortPortEdit) + ", long port " +
                                            FieldBytes(m_longPortEdit) + ")"};
    };
    // The first connection forwards a saved plan as the dialog's own signal; the second opens it
    // in the panel.
    connect(m_historyPane, &CHistoryPane::planSaved, this, &CZarn_DidUvozDlg::planSaved);
    // A saved plan is there to be run: it opens in the panel.
    connect(m_historyPane, &CHistoryPane::planSaved, this, &CZarn_DidUvozDlg::OpenPlan);
    m_historyPane->setObjectName(QStringLiteral("historyPane"));
    m_historyPane->setAccessibleName(tr("Message history"));
    AddHistory(this, m_historyPane);
}

// ---- test plans ----

void CZarn_DidUvozDlg::BuildPlanPanel() {
    m_planPanel = new CPlanPanel(m_plans, m_seam, this);
    AddPanel(m_planPanel);
    m_showPlansAction = new QAction(tr("Test plans"), this);
    m_showPlansAction->setObjectName(QStringLiteral("showPlansAction"));
    m_showPlansAction->setCheckable(true);
    m_showPlansAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    addAction(m_showPlansAction);
    // The checkable action and the panel's visibility stay in step, so checking it in OpenPlan
    // also shows the panel.
    connect(m_showPlansAction, &QAction::toggled, m_planPanel, &QWidget::setVisible);
    m_openPlanAction = new QAction(tr("Open plan..."), this);
    m_openPlanAction->setObjectName(QStringLiteral("openPlanAction"));
    m_openPlanAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    addAction(m_openPlanAction);
    connect(m_openPlanAction, &QAction::triggered, this, [this] {
        m_showPlansAction->setChecked(true);
        m_planPanel->ChooseAndOpenPlan();
    });
    connect(m_planPanel, &CPlanPanel::runClicked, this,
            [this](bool failedOnly) { RunPlan(failedOnly); });
    // Stop goes through CancelExchange, which asks the plan session, the short exchanges and the
    // connect to stop, and does nothing when nothing is busy.
    connect(m_planPanel, &CPlanPanel::stopClicked, this, [this] { CancelExchange(); });
    connect(m_planPanel, &CPlanPanel::stepClicked, this,
            [this](int index) { ShowStepInHistory(index); });
}

// ---- devices found on the network ----

void CZarn_DidUvozDlg::BuildDevicesPanel() {
    m_devicesPanel = new CDevicesPanel(m_discovery, this);
    AddPanel(m_devicesPanel);
    m_findDevicesAction = new QAction(tr("Find devices…"), this);
    m_findDevicesAction->setObjectName(QStringLiteral("findDevicesAction"));
    m_findDevicesAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    addAction(m_findDevicesAction);
    connect(m_findDevicesAction, &QAction::triggered, this, [this] { FindDevices(); });
    connect(m_devicesPanel, &CDevicesPanel::useDevice, this,
            [this](const DeviceTarget& target) { UseFoundDevice(target); });
}

void CZarn_DidUvozDlg::FindDevices() { m_devicesPanel->Open(); }

void CZarn_DidUvozDlg::UseFoundDevice(const DeviceTarget& target) {
    // Nothing is changed while busy; the note tells the user why.
    if (IsBusy()) {
        m_devicesPanel->ShowNote(
            tr("An exchange, a connect or a plan run is under way: cancel it or wait, then use "
               "the device."));
        return;
    }
    const QString address = QString::fromStdString(target.address);
    // An address that changes closes the long connection, as a typed one does.
    if (m_ipEdit->text() != address) m_ipEdit->setText(address);
    // Only what the device reported is changed; an absent port or HTTPS flag leaves the field as
    // it is.
    if (target.shortPort) m_shortPortEdit->setText(QString::number(*target.shortPort));
    if (target.https) m_transport->httpsCheck->setChecked(*target.https);
    // The callback is optional and is called only when one has been set.
    if (m_addressUsed) m_addressUsed(address);
    m_devicesPanel->ShowNote(
        target.shortPort
            ? tr("Address %1, short port %2, %3.")
                  .arg(address)
                  .arg(*target.shortPort)
                  .arg(target.https.value_or(false) ? tr("HTTPS") : tr("HTTP"))
            : tr("Address %1; the device named no http or https transport address, so the short "
                 "port and HTTPS are as they were.")
                  .arg(address));
}

void CZarn_DidUvozDlg::OpenPlan(const QString& path) {
    m_showPlansAction->setChecked(true);
    m_planPanel->OpenPlan(path);
}

// The transport options are read by applying the controls to a throwaway connection, so the plan
// run gets the same auth, HTTPS, CA file and insecure choice as a window send. The reply timeout
// is the window's short connection's.
runner::DeviceSettings CZarn_DidUvozDlg::PlanDevice() const {
    runner::DeviceSettings d;
    d.address = FieldBytes(m_ipEdit);
    d.shortPort = FieldBytes(m_shortPortEdit);
    d.longPort = FieldBytes(m_longPortEdit);
    d.user = FieldBytes(m_userEdit);
    d.password = FieldBytes(m_passwordEdit);
    CShortConnection transport;
    m_transport->ApplyTo(transport);
    d.auth = transport.auth;
    d.https = transport.https;
    d.caFile = transport.caFile;
    d.insecure = transport.insecure;
    d.replyTimeout = std::chrono::milliseconds(m_exchanges.Session().m_shortConn.receiveTimeoutMs);
    return d;
}

void CZarn_DidUvozDlg::RunPlan(bool failedOnly) {
    if (IsBusy()) return;
    // Both ports must parse before anything is locked or the long connection closed.
    for (const auto& [kind, field] :
         {std::pair{"short", m_shortPortEdit}, std::pair{"long", m_longPortEdit}})
        if (Refuse(port_number::Refusal(kind, FieldBytes(field)))) return;
    LockSettings();
    // The run has a connection of its own; the window's would take the device's pushes too.
    m_session.CloseForShortExchange();
    // Start returns a refusal text when the run cannot begin, and nothing when it started.
    if (const auto refused = m_plans.Start(PlanDevice(), failedOnly))
        m_seam->ShowMessage(this, CoreText(*refused));
}

void CZarn_DidUvozDlg::OnPlanRunning(bool running) {
    // The settings buttons stay off for the whole run.
    EnableSettingsButtons(!running);
    ShowBusy();
}

void CZarn_DidUvozDlg::ShowStepInHistory(int index) {
    const auto& steps = m_plans.Steps();
    // Out-of-range indexes are ignored, as is every call after OnDestroy has deleted the history
    // pane.
    if (index < 0 || static_cast<std::size_t>(index) >= steps.size() || !m_historyPane) return;
    m_historyPane->SelectRows(steps[static_cast<std::size_t>(index)].historyRows);
}

bool CZarn_DidUvozDlg::SaveSelectedMessage() {
    // False once OnDestroy has deleted the pane.
    return m_historyPane && m_historyPane->SaveSelectedMessage();
}

void CZarn_DidUvozDlg::ClearHistory() {
    if (m_historyPane) m_historyPane->ClearHistory();
}

void CZarn_DidUvozDlg::SaveRequestAsInterface() {
    UpdateData(true);
    const auto saved = m_editor->SaveAsInterface(m_nLinkMode, m_strModule, m_catalogue, m_dataDir);
    // Nothing changes when the save was refused or cancelled.
    if (!saved) return;
    // The lists show the new interface at once, selected; the pane keeps what it holds.
    RebuildCatalogue();
    // The module is matched by its exact text after the rebuild. If the module is not found, the
    // lists stay as rebuilt and no interface is selected.
    const int index = m_moduleCombo->findText(saved->module, Qt::MatchExactly);
    if (index < 0) return;
    m_moduleCombo->setCurrentIndex(index);
    OnModuleSelected();
    SelectInterface(saved->row);
}

double CZarn_DidUvozDlg::FontPointSize() const { return m_editor->FontPointSize(); }

void CZarn_DidUvozDlg::SetFontPointSize(double points) { m_editor->SetFontPointSize(points); }

// ---- the status bar and the work off the UI thread ----

void CZarn_DidUvozDlg::SetQuietSeconds(int seconds) {
    m_session.SetQuietSeconds(seconds);
    RefreshStatus();
}

// Also run on every session state change and on the status bar's periodic refresh.
void CZarn_DidUvozDlg::RefreshStatus() {
    m_status->ShowTexts(m_session.StateText(), m_session.ReceivedText());
    UpdateConnectionActions();
}

void CZarn_DidUvozDlg::UpdateConnectionActions() {
    const bool open = m_session.IsOpen();
    // Connect is offered only while idle and closed. Disconnect is offered while open or still
    // connecting.
    m_status->EnableActions(!IsBusy() && !open, open || m_session.IsConnecting());
}

void CZarn_DidUvozDlg::CancelExchange() {
    // Each of the three is asked to stop, whichever is under way.
    if (!IsBusy()) return;
    // The job ends soon and reports Cancelled through its usual way back.
    m_plans.Stop();
    m_exchanges.Cancel();
    m_session.CancelConnect();
    m_status->ShowCancelling();
}

void CZarn_DidUvozDlg::ShowBusy() {
    const bool busy = IsBusy();
    // Controls are toggled only when the busy state really changes.
    if (busy == m_shownBusy) return;
    m_shownBusy = busy;
    DisableWhileBusy(busy);
    // Stays in step with the window's busy state. The plan panel's buttons are held only when
    // something other than a plan run keeps the window busy.
    if (m_planPanel) m_planPanel->UpdateButtons(busy && !m_plans.IsRunning());
    m_status->ShowBusy(busy);
    UpdateConnectionActions();
}

// append adds the note below what the pane holds, used for a cancelled connect. Otherwise the
// pane's text is replaced by the note.
void CZarn_DidUvozDlg::ShowCancelled(QPlainTextEdit* pane, bool append) {
    if (append)
        pane->appendPlainText(QString::fromUtf8(kMsgCancelled));
    else
        SetPaneBytes(pane, kMsgCancelled);
    m_status->ShowMessage(CoreText(kMsgCancelled));
}
