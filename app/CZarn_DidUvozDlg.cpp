#include "CZarn_DidUvozDlg.h"

#include <cmath>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "HistoryPane.h"
#include "PaneText.h"
#include "ShortTransportControls.h"
#include "UiSeam.h"
#include "common/PortNumber.h"
#include "longconn/DisplayText.h"
#include "longconn/Subscription.h"
#include "shortconn/Charset.h"

namespace {
const char* const kCaption = "VuzEzuzOzod";
const char* const kLockedIdentity = "Change IP/username/password";
const char* const kLockedPort = "Change Port";
const char* const kUnlocked = "Change OK";

QString Q(const char* text) { return QString::fromUtf8(text); }

QLabel* BuddyLabel(QWidget* parent, const char* text, QWidget* buddy) {
    auto* label = new QLabel(Q(text), parent);
    label->setBuddy(buddy);
    return label;
}

DataFolderChoice ResolveDataFolder(const AppSettings& settings) {
    DataFolderChoice folder = ChooseDataFolder(
        settings.dataDir.toStdString(),
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString());
    if (folder.problem) qWarning("%s", DataFolderMessage(*folder.problem).c_str());
    return folder;
}
}  // namespace

CZarn_DidUvozDlg::CZarn_DidUvozDlg(const AppSettings& settings, IUiSeam* seam, QWidget* parent)
    : QDialog(parent),
      m_seam(seam),
      m_settings(settings),
      m_dataFolder(ResolveDataFolder(settings)),
      m_dataDir(m_dataFolder.path),
      m_catalogue(m_dataDir, DisplayToLocal(settings.password)),
      m_saver(m_dataDir),
      m_long(JoinPath(m_dataDir, "ApiLog.txt"), this),
      m_history(JoinPath(m_dataDir, "ApiLog.txt"),
                history::CMessageHistory::SpoolPathBeside(JoinPath(m_dataDir, "ApiLog.txt"))) {
    // The built-in ModifyPassword carries this one, whatever the field says later.
    m_recorder.MaskPassword(DisplayToLocal(settings.password));
    BuildWidgets();
    OnInitDialog();
}

CZarn_DidUvozDlg::~CZarn_DidUvozDlg() { OnDestroy(); }

void CZarn_DidUvozDlg::BuildWidgets() {
    setObjectName(QStringLiteral("mainDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    // Controls first: their order of creation is the order Tab walks them.
    BuildControls();
    auto* top = new QVBoxLayout(this);
    BuildSettingsRows(top);
    BuildHistory(top, BuildColumns());
    BuildStatusBar(top);
    top->setMenuBar(BuildMenus());

    // Roughly the template's 895 x 462 dialog units, scaled to the font in use.
    const QFontMetrics fm = fontMetrics();
    resize(fm.averageCharWidth() * 895 / 4, fm.height() * 462 / 8);

    ConnectSignals();
}

void CZarn_DidUvozDlg::BuildControls() {
    auto lineEdit = [this](const char* objectName, const char* accessible) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(Q(objectName));
        edit->setAccessibleName(Q(accessible));
        return edit;
    };
    auto pane = [this](const char* objectName, const char* accessible, bool readOnly) {
        auto* edit = new QPlainTextEdit(this);
        edit->setObjectName(Q(objectName));
        edit->setAccessibleName(Q(accessible));
        edit->setReadOnly(readOnly);
        edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // Qt's default tab stop is 80 px, several times a device's indent.
        edit->setTabStopDistance(4 * edit->fontMetrics().horizontalAdvance(QLatin1Char(' ')));
        return edit;
    };
    auto button = [this](const char* objectName, const char* text) {
        auto* b = new QPushButton(Q(text), this);
        b->setObjectName(Q(objectName));
        b->setAutoDefault(false);
        return b;
    };
    m_ipEdit = lineEdit("ipEdit", "IP");
    m_userEdit = lineEdit("userEdit", "username");
    m_passwordEdit = lineEdit("passwordEdit", "password");
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_longPortEdit = lineEdit("longPortEdit", "Long port");
    m_shortPortEdit = lineEdit("shortPortEdit", "Short port");
    auto* digitsOnly =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    m_longPortEdit->setValidator(digitsOnly);
    m_shortPortEdit->setValidator(digitsOnly);
    m_changeIdentityButton = button("changeIdentityButton", kLockedIdentity);
    m_changePortButton = button("changePortButton", kLockedPort);
    m_longRadio = new QRadioButton(QStringLiteral("Long connect"), this);
    m_longRadio->setObjectName(QStringLiteral("longRadio"));
    m_shortRadio = new QRadioButton(QStringLiteral("Short connect"), this);
    m_shortRadio->setObjectName(QStringLiteral("shortRadio"));
    m_moduleCombo = new QComboBox(this);
    m_moduleCombo->setObjectName(QStringLiteral("moduleCombo"));
    m_moduleCombo->setAccessibleName(QStringLiteral("Modules"));
    m_moduleCombo->setEditable(false);
    m_moduleCombo->setMaxVisibleItems(20);
    m_interfaceList = new QTreeWidget(this);
    m_interfaceList->setObjectName(QStringLiteral("interfaceList"));
    m_interfaceList->setAccessibleName(QStringLiteral("Interface Name"));
    m_interfaceList->setRootIsDecorated(false);
    m_interfaceList->setUniformRowHeights(true);
    m_interfaceList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_interfaceList->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Styling the items takes them off the native look, selection included: the selected row
    // needs its colours named too, or its text is drawn in the selection colour.
    m_interfaceList->setStyleSheet(
        QStringLiteral("QTreeWidget::item { border-bottom: 1px solid palette(midlight); }"
                       "QTreeWidget::item:selected { color: palette(highlighted-text); background: "
                       "palette(highlight); }"));
    m_requestEdit = pane("requestEdit", "Request", false);
    m_selectProtocolButton = button("selectProtocolButton", "Select Protocol");
    m_longSendButton = button("longSendButton", "Long connect send");
    m_shortSendButton = button("shortSendButton", "Short connect send");
    m_responseEdit = pane("responseEdit", "Command response results:", true);
    m_pairRequestEdit = pane("pairRequestEdit", "Paired request", false);
    // Not the default button: Enter in a settings field must never write to the device.
    m_pairSendButton = button("pairSendButton", "Send");
    m_pairResponseEdit = pane("pairResponseEdit", "Paired command response results:", true);
    // A first start says what to do: the panes are empty and no module is chosen.
    m_moduleCombo->setPlaceholderText(QStringLiteral("Choose a module"));
    m_requestEdit->setPlaceholderText(
        QStringLiteral("Pick a module and an interface, or Select Protocol, then press a send "
                       "button."));
    m_responseEdit->setPlaceholderText(
        QStringLiteral("The device's reply appears here; on the long connection, every message "
                       "it pushes too."));
    m_pairRequestEdit->setPlaceholderText(
        QStringLiteral("After a short-connection Get, the matching Set request appears here to "
                       "edit and Send."));
    m_pairResponseEdit->setPlaceholderText(QStringLiteral("The reply to that Set appears here."));
    // Where the password is kept is up to CPreferences; without it there is nowhere to keep it.
    m_rememberPasswordCheck = new QCheckBox(QStringLiteral("Remember password"), this);
    m_rememberPasswordCheck->setObjectName(QStringLiteral("rememberPasswordCheck"));
    m_rememberPasswordCheck->setAccessibleName(QStringLiteral("Remember password"));
    m_rememberPasswordCheck->setEnabled(false);
    setTabOrder(m_passwordEdit, m_rememberPasswordCheck);
}

void CZarn_DidUvozDlg::BuildSettingsRows(QVBoxLayout* top) {
    auto label = [this](const char* text, QWidget* buddy) { return BuddyLabel(this, text, buddy); };
    auto* identityRow = new QHBoxLayout;
    identityRow->addWidget(label("Please enter the IP and Port:", m_ipEdit));
    identityRow->addWidget(m_ipEdit, 2);
    identityRow->addSpacing(8);
    identityRow->addWidget(label("username", m_userEdit));
    identityRow->addWidget(m_userEdit, 1);
    identityRow->addSpacing(8);
    identityRow->addWidget(label("password", m_passwordEdit));
    identityRow->addWidget(m_passwordEdit, 1);
    identityRow->addWidget(m_rememberPasswordCheck);
    m_transport = std::make_unique<CShortTransportControls>(this, m_seam);
    identityRow->addSpacing(8);
    identityRow->addWidget(label("Authentication", m_transport->authCombo));
    identityRow->addWidget(m_transport->authCombo);
    identityRow->addSpacing(16);
    identityRow->addWidget(m_changeIdentityButton);
    identityRow->addStretch(3);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);

    auto* portRow = new QHBoxLayout;
    portRow->addWidget(label("Long port", m_longPortEdit));
    portRow->addWidget(m_longPortEdit);
    portRow->addSpacing(8);
    portRow->addWidget(label("Short port", m_shortPortEdit));
    portRow->addWidget(m_shortPortEdit);
    portRow->addSpacing(8);
    portRow->addWidget(m_changePortButton);
    portRow->addSpacing(16);
    for (QWidget* w : m_transport->HttpsRow()) portRow->addWidget(w);
    portRow->addStretch(1);
    const int portWidth = fontMetrics().horizontalAdvance(QStringLiteral("0000000"));
    m_longPortEdit->setFixedWidth(portWidth);
    m_shortPortEdit->setFixedWidth(portWidth);

    top->addLayout(identityRow);
    top->addWidget(separator);
    top->addLayout(portRow);
}

QHBoxLayout* CZarn_DidUvozDlg::BuildColumns() {
    auto label = [this](const char* text, QWidget* buddy) { return BuddyLabel(this, text, buddy); };
    auto* kindRow = new QHBoxLayout;
    kindRow->addWidget(m_longRadio);
    kindRow->addWidget(m_shortRadio);
    kindRow->addStretch(1);

    // Left: modules and interfaces.
    auto* left = new QVBoxLayout;
    auto* moduleRow = new QHBoxLayout;
    moduleRow->addWidget(label("Modules", m_moduleCombo));
    moduleRow->addWidget(m_moduleCombo, 1);
    left->addLayout(kindRow);
    left->addLayout(moduleRow);
    left->addWidget(m_interfaceList, 1);

    // Middle and right: a request pane, its buttons, and the response pane under its label.
    auto paneColumn = [&](QPlainTextEdit* request, int requestStretch,
                          std::initializer_list<QPushButton*> buttons, QPlainTextEdit* response,
                          int responseStretch) {
        auto* column = new QVBoxLayout;
        column->addWidget(request, requestStretch);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        for (QPushButton* b : buttons) row->addWidget(b);
        column->addLayout(row);
        column->addWidget(label("Command response results:", response));
        column->addWidget(response, responseStretch);
        return column;
    };
    QVBoxLayout* middle =
        paneColumn(m_requestEdit, 3, {m_selectProtocolButton, m_longSendButton, m_shortSendButton},
                   m_responseEdit, 5);
    QVBoxLayout* right =
        paneColumn(m_pairRequestEdit, 5, {m_pairSendButton}, m_pairResponseEdit, 2);

    BuildEditor(middle, right);

    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 2);
    columns->addLayout(middle, 4);
    columns->addLayout(right, 3);
    return columns;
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
    for (QLineEdit* edit : {m_userEdit, m_passwordEdit, m_longPortEdit})
        connect(edit, &QLineEdit::textChanged, this, [this] { OnSettingChanged(); });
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
    case Qt::Key_Enter: event->accept(); return;
    default: QDialog::keyPressEvent(event);
    }
}

void CZarn_DidUvozDlg::OnInitDialog() {
    UpdateData(false);
    // An installed console works in the user's folder; say which, as nothing else shows it.
    if (m_dataFolder.kind == DataFolderKind::PerUser)
        setWindowTitle(Q(kCaption) + QStringLiteral(" - data folder: ") +
                       QString::fromStdString(m_dataDir));
    else
        setWindowTitle(Q(kCaption));
    RebuildCatalogue();
    m_interfaceList->setColumnCount(1);
    m_interfaceList->setHeaderLabels({QStringLiteral("Interface Name")});
    m_interfaceList->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_interfaceList->setColumnWidth(0, 290);
    m_interfaceList->setMinimumWidth(290 + m_interfaceList->frameWidth() * 2 +
                                     m_interfaceList->verticalScrollBar()->sizeHint().width());
    EnablePairPanes(false);
    m_userEdit->setText(m_settings.user);
    m_passwordEdit->setText(m_settings.password);
    m_ipEdit->setText(m_settings.ip);
    m_longPortEdit->setText(m_settings.longPort);
    m_shortPortEdit->setText(m_settings.shortPort);
    m_short.m_shortConn.receiveTimeoutMs = std::lround(m_settings.replyTimeoutSeconds * 1000);
    SetQuietSeconds(m_settings.quietSeconds);
    EnableSettingsFields(false);
    m_shortSendButton->setEnabled(false);
    m_longSendButton->setEnabled(true);
    UpdateData(false);
}

void CZarn_DidUvozDlg::OnDestroy() {
    if (m_destroyed) return;
    m_destroyed = true;
    AbandonExchange();
    m_long.Disconnect();  // ends a write in progress too
    if (m_sendThread.joinable()) m_sendThread.join();
    m_long.CloseLog();
    delete m_historyPane;  // it reads the history, which goes before the dialog's children
    m_historyPane = nullptr;
}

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

std::string CZarn_DidUvozDlg::FieldBytes(const QLineEdit* edit) const {
    return DisplayToLocal(edit->text());
}

void CZarn_DidUvozDlg::RebuildCatalogue() {
    UpdateData(true);
    m_interfaceList->clear();
    m_moduleCombo->clear();
    m_catalogue.RebuildCatalogue(m_nLinkMode);
    for (const ModuleEntry& module : m_catalogue.Modules()) {
        if (m_nLinkMode == kLinkShort)
            m_moduleCombo->addItem(LocalToDisplay(module.name), module.number);
        else
            m_moduleCombo->addItem(LocalToDisplay(module.name));
    }
    m_moduleCombo->setCurrentIndex(-1);
    UpdateData(false);
}

void CZarn_DidUvozDlg::OnSelectLinkMode(int nLinkMode) {
    RebuildCatalogue();  // reads the controls first and writes them back last
    m_shortSendButton->setEnabled(nLinkMode == kLinkShort);
    m_longSendButton->setEnabled(nLinkMode == kLinkLong);
}

void CZarn_DidUvozDlg::OnModuleSelected() {
    UpdateData(true);
    int number = -1;
    if (m_nLinkMode == kLinkShort && m_moduleCombo->currentIndex() >= 0)
        number = m_moduleCombo->currentData().toInt();
    m_interfaceList->clear();
    const auto rows =
        m_catalogue.InterfacesOfModule(m_nLinkMode, DisplayToLocal(m_strModule), number);
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(rows.size()));
    for (const std::string& row : rows)
        items.append(new QTreeWidgetItem(QStringList{LocalToDisplay(row)}));
    m_interfaceList->addTopLevelItems(items);
    UpdateData(false);
}

void CZarn_DidUvozDlg::OnClickInterface() {
    const QList<QTreeWidgetItem*> selected = m_interfaceList->selectedItems();
    const QString itemText = selected.isEmpty() ? QString() : selected.first()->text(0);
    if (m_nLinkMode == kLinkShort) {
        if (selected.isEmpty()) return;
        ClearPane(m_responseEdit);
        ClearPane(m_pairRequestEdit);
        ClearPane(m_pairResponseEdit);
        EnablePairPanes(false);
        m_transport->ApplyTo(m_short.m_shortConn);
        const auto click = m_short.Click(m_catalogue, DisplayToLocal(itemText),
                                         FieldBytes(m_ipEdit), FieldBytes(m_shortPortEdit),
                                         FieldBytes(m_userEdit), FieldBytes(m_passwordEdit));
        SetPaneBytes(m_requestEdit, click.value_or(std::string()));
        if (!click) m_seam->ShowMessage(this, LocalToDisplay(RequestFileMessage(click.error())));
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
    if (chosen.isEmpty()) return;
    m_strProtocolFile = chosen.toStdString();
    ShowSubscribeRequest();
}

void CZarn_DidUvozDlg::ShowSubscribeRequest() {
    if (RefuseRequestFile(m_strProtocolFile)) return;
    const std::string name = InterfaceNameFromPath(m_strProtocolFile);
    if (auto request = BuildSubscribeRequest(FieldBytes(m_ipEdit), name, m_strProtocolFile,
                                             FieldBytes(m_userEdit), FieldBytes(m_passwordEdit),
                                             m_long.ServerAddress()))
        SetPaneBytes(m_requestEdit, *request);
}

void CZarn_DidUvozDlg::OnShortSend() {
    if (m_busy) return;
    // Before libcurl, which would only say "Send fail".
    if (RefusePort(m_shortPortEdit, "short")) return;
    LockSettings();
    Disconnect();
    ClearPane(m_pairRequestEdit);
    if (!m_short.m_strPath.empty()) {
        ClearPane(m_pairResponseEdit);
        ClearPane(m_responseEdit);
    }
    m_transport->ApplyTo(m_short.m_shortConn);
    auto plan = std::make_shared<ShortSendPlan>(m_short.BeginShortSend(
        FieldBytes(m_ipEdit), FieldBytes(m_shortPortEdit), PaneBytes(m_requestEdit)));
    if (plan->refused) {
        ReportExchange(*plan->refused, kMsgSelectInterface);
        return;
    }
    plan->connection.cancel = &m_runner.CancelFlag();
    StartExchange([this, plan](unsigned serial) {
        auto exchange = std::make_shared<ExchangeResult>(plan->Run());
        FinishExchange(serial,
                       [this, plan, exchange] { OnShortSendDone(*plan, std::move(*exchange)); });
    });
}

void CZarn_DidUvozDlg::OnShortSendDone(const ShortSendPlan& plan, ExchangeResult exchange) {
    RecordShortExchange(history::Kind::Request, plan.requestUtf8, exchange);
    const ShortSendResult result = m_short.FinishShortSend(m_catalogue, plan, std::move(exchange));
    if (result.outcome == ExchangeOutcome::Cancelled) {
        ShowCancelled(m_responseEdit, false);
        return;
    }
    if (!ReportExchange(result.outcome, result.note)) return;
    SetPaneBytes(m_responseEdit, result.displayReply);
    if (result.offerPair) {
        EnablePairPanes(true);
        SetPaneBytes(m_pairRequestEdit, result.pairRequestText);
    }
}

bool CZarn_DidUvozDlg::ReportExchange(ExchangeOutcome outcome, const std::string& message) {
    if (outcome == ExchangeOutcome::NoInterface) {
        m_seam->ShowMessage(this, Q(message.c_str()));
        return false;
    }
    // Without a request line or a URL the window stays silent; a broken-off reply ends with its
    // note in the pane instead. NoReply is not "Send fail": the request went out, and sending it
    // again may apply it twice.
    if (outcome == ExchangeOutcome::HostMismatch || outcome == ExchangeOutcome::SendFailed ||
        outcome == ExchangeOutcome::NoReply)
        m_seam->ShowMessage(this, Q(message.c_str()));
    return true;
}

bool CZarn_DidUvozDlg::RefusePort(QLineEdit* field, const char* which) {
    const std::optional<std::string> refusal = port_number::Refusal(which, FieldBytes(field));
    if (!refusal) return false;
    m_seam->ShowMessage(this, LocalToDisplay(*refusal));
    return true;
}

bool CZarn_DidUvozDlg::RefuseRequestFile(const std::string& path) {
    const auto checked = CheckRequestFile(path);
    if (checked) return false;
    m_seam->ShowMessage(this, LocalToDisplay(RequestFileMessage(checked.error())));
    return true;
}

void CZarn_DidUvozDlg::EnablePairPanes(bool enable) {
    m_pairRequestEdit->setEnabled(enable);
    m_pairResponseEdit->setEnabled(enable);
    m_pairSendButton->setEnabled(enable);
}

void CZarn_DidUvozDlg::OnPairSend() {
    if (m_busy) return;
    if (m_short.m_strPairPath.empty()) {
        m_seam->ShowMessage(this, Q(kMsgSelectInterface));
        return;
    }
    ClearPane(m_pairResponseEdit);
    m_transport->ApplyTo(m_short.m_shortConn);
    auto plan =
        std::make_shared<ShortSendPlan>(m_short.BeginPairSend(PaneBytes(m_pairRequestEdit)));
    plan->connection.cancel = &m_runner.CancelFlag();
    StartExchange([this, plan](unsigned serial) {
        auto exchange = std::make_shared<ExchangeResult>(plan->Run());
        FinishExchange(serial,
                       [this, plan, exchange] { OnPairSendDone(*plan, std::move(*exchange)); });
    });
}

void CZarn_DidUvozDlg::OnPairSendDone(const ShortSendPlan& plan, ExchangeResult exchange) {
    RecordShortExchange(history::Kind::PairRequest, plan.requestUtf8, exchange);
    const PairSendResult result = m_short.FinishPairSend(plan, std::move(exchange));
    if (result.outcome == ExchangeOutcome::Cancelled) {
        ShowCancelled(m_pairResponseEdit, false);
        return;
    }
    if (!ReportExchange(result.outcome, result.note)) return;
    std::string shown = result.rawReply;
    if (result.outcome == ExchangeOutcome::BrokenOff ||
        result.outcome == ExchangeOutcome::StaleLoop) {
        if (!shown.empty() && shown.back() != '\n') shown += "\r\n";
        shown += result.note;
    }
    SetPaneBytes(m_pairResponseEdit, shown);
}

void CZarn_DidUvozDlg::OnLongSend() {
    if (m_busy) return;
    LockSettings();
    if (m_long.IsDisconnected()) {
        Disconnect();
        StartConnect(true);  // the write follows once connected
        return;
    }
    UpdateData(true);
    StartLongWrite();
}

void CZarn_DidUvozDlg::StartLongWrite() {
    m_recorder.MaskPassword(FieldBytes(m_passwordEdit));
    // Written off the UI thread: a device that stops reading never freezes the window, and a
    // Disconnect (a setting change, the window's close) ends the write. Each write first waits
    // for the one before it, so requests leave in the order pressed.
    auto send = [this, before = std::move(m_sendThread),
                 bytes = PaneBytes(m_requestEdit)]() mutable {
        if (before.joinable()) before.join();
        // Recorded before it goes out, so that its reply never comes first in the history.
        m_recorder.Sent(history::Connection::Long, history::Kind::Request, bytes);
        if (m_long.Send(bytes) == CLongConnection::SendResult::Sent) return;
        // The connection is ended already; the window stays disconnected until the next send.
        QMetaObject::invokeMethod(
            this, [this] { OnLongSendFailed(); }, Qt::QueuedConnection);
    };
    m_sendThread = std::thread(std::move(send));
}

void CZarn_DidUvozDlg::OnLongSendFailed() {
    if (m_destroyed) return;
    SetLinkState(LinkState::SendFailed);
    m_seam->ShowMessage(this, Q(kMsgSendFail));
}

void CZarn_DidUvozDlg::Connect() {
    if (!m_busy) StartConnect(false);
}

void CZarn_DidUvozDlg::OnConnectDone(CLongConnection::ConnectResult result, bool thenSend) {
    using R = CLongConnection::ConnectResult;
    SetLinkState(result == R::Ok ? LinkState::Connected : LinkState::Disconnected);
    // A device that closed at once was seen closing before this report came.
    if (result == R::Ok && m_long.IsDisconnected()) SetLinkState(LinkState::ClosedByDevice);
    if (result == R::Cancelled) {
        ShowCancelled(m_responseEdit, true);
        return;
    }
    if (const auto message = ConnectResultMessage(result)) m_seam->ShowMessage(this, Q(*message));
    // The field a refusal names takes the focus.
    if (result == R::EmptyUser) m_userEdit->setFocus();
    if (result == R::EmptyPassword) m_passwordEdit->setFocus();
    if (result == R::ZeroAddress) m_ipEdit->setFocus();
    if (!thenSend) return;
    UpdateData(true);
    if (m_long.IsDisconnected()) {  // the connect failed: nothing to write to
        m_seam->ShowMessage(this, Q(kMsgSendFail));
        return;
    }
    StartLongWrite();
}

void CZarn_DidUvozDlg::Disconnect() {
    // A connect under way must end before the connection may be touched from here.
    if (m_connecting) AbandonExchange();
    m_long.Disconnect();
    if (m_link.state == LinkState::Connected || m_link.state == LinkState::Connecting)
        SetLinkState(LinkState::Disconnected);
}

void CZarn_DidUvozDlg::LockSettings() {
    EnableSettingsFields(false);
    m_changeIdentityButton->setText(Q(kLockedIdentity));
    m_changePortButton->setText(Q(kLockedPort));
}

void CZarn_DidUvozDlg::EnableSettingsFields(bool enable) {
    for (QLineEdit* field : {m_ipEdit, m_userEdit, m_passwordEdit, m_longPortEdit, m_shortPortEdit})
        field->setEnabled(enable);
}

void CZarn_DidUvozDlg::OnChangeIpUserPassword() {
    const bool unlock = m_changeIdentityButton->text() == Q(kLockedIdentity);
    for (QLineEdit* field : {m_ipEdit, m_userEdit, m_passwordEdit}) field->setEnabled(unlock);
    m_changeIdentityButton->setText(Q(unlock ? kUnlocked : kLockedIdentity));
}

void CZarn_DidUvozDlg::OnChangePort() {
    const bool unlock = m_changePortButton->text() == Q(kLockedPort);
    for (QLineEdit* field : {m_longPortEdit, m_shortPortEdit}) field->setEnabled(unlock);
    m_changePortButton->setText(Q(unlock ? kUnlocked : kLockedPort));
}

void CZarn_DidUvozDlg::OnIpChanged() {
    OnSettingChanged();
    ClearPane(m_requestEdit);
    ClearPane(m_responseEdit);
    ClearPane(m_pairRequestEdit);
    ClearPane(m_pairResponseEdit);
    EnablePairPanes(false);
    m_moduleCombo->setCurrentIndex(-1);
    m_interfaceList->clear();
}

void CZarn_DidUvozDlg::OnSettingChanged() {
    const bool open = m_link.state == LinkState::Connected || m_link.state == LinkState::Connecting;
    // A short exchange under way was composed from the settings before the change.
    if (m_busy) AbandonExchange();
    Disconnect();
    if (open) SetLinkState(LinkState::ClosedBySettings);
}

// ---- receiver thread side ----

void CZarn_DidUvozDlg::OnMessage(const FramedMessage& message) {
    m_recorder.Received(message, message.kind == FramedMessage::Pushed &&
                                     message.bytes.size() > kSmartEventThreshold);
    m_messagesReceived.fetch_add(1);
    PostToPane(ShortenForDisplay(message.bytes), true);
}

void CZarn_DidUvozDlg::OnSmartEvent(const char* body, std::size_t length) {
    const SavedPictures saved = m_saver.SaveSmartEventPictures(body, length);
    m_picturesSaved.fetch_add(saved.files.size());
    m_recorder.SmartEventSaved(saved);
}

void CZarn_DidUvozDlg::OnNotKept(const NotKept& failure) { m_recorder.ReportNotKept(failure); }

void CZarn_DidUvozDlg::OnNote(const std::string& note) {
    m_recorder.Note(note);
    PostToPane(note, false);
}

void CZarn_DidUvozDlg::OnClosedByDevice() {
    m_recorder.Note(kMsgDeviceClosed, history::Kind::Closed);
    PostToPane(kMsgDeviceClosed, false);
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Unless a new connection was made meanwhile.
            if (m_long.IsDisconnected() && m_link.state == LinkState::Connected)
                SetLinkState(LinkState::ClosedByDevice);
        },
        Qt::QueuedConnection);
}

void CZarn_DidUvozDlg::PostToPane(std::string text, bool replace) {
    {
        std::lock_guard<std::mutex> lock(m_paneMutex);
        if (replace) {
            // A note that came just before stays visible under the message that follows it.
            m_paneReplace = true;
            m_paneText = std::move(text);
        } else {
            m_paneAppend.push_back(std::move(text));
        }
    }
    if (!m_paneQueued.exchange(true))
        QMetaObject::invokeMethod(
            this, [this] { DrainPane(); }, Qt::QueuedConnection);
}

void CZarn_DidUvozDlg::DrainPane() {
    bool replace;
    std::string text;
    std::vector<std::string> append;
    {
        std::lock_guard<std::mutex> lock(m_paneMutex);
        m_paneQueued = false;
        replace = m_paneReplace;
        m_paneReplace = false;
        text.swap(m_paneText);
        append.swap(m_paneAppend);
    }
    if (replace) {
        SetPaneBytes(m_responseEdit, text);
        // Notes shown since the last message stay visible under the one that replaces it.
        for (const std::string& line : m_notesSinceMessage)
            m_responseEdit->appendPlainText(LocalToDisplay(line));
        m_notesSinceMessage.clear();
    }
    for (std::string& line : append) {
        m_responseEdit->appendPlainText(LocalToDisplay(line));
        m_notesSinceMessage.push_back(std::move(line));
    }
}

// ---- message history ----

void CZarn_DidUvozDlg::BuildHistory(QVBoxLayout* top, QHBoxLayout* columns) {
    auto* upper = new QWidget(this);
    columns->setContentsMargins(0, 0, 0, 0);
    upper->setLayout(columns);
    m_historyPane = new CHistoryPane(m_history, m_seam, JoinPath(m_dataDir, "pic"), this);
    m_historyPane->onNotKept = [this](const NotKept& failure) {
        m_recorder.ReportNotKept(failure);
    };
    // Whatever thread finds it: the pane hears of it at once, under the message shown.
    m_recorder.showNote = [this](const std::string& note) { PostToPane(note, false); };
    m_historyPane->setObjectName(QStringLiteral("historyPane"));
    m_historyPane->setAccessibleName(QStringLiteral("Message history"));
    auto* split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("mainSplitter"));
    split->setChildrenCollapsible(false);
    split->addWidget(upper);
    split->addWidget(m_historyPane);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    top->addWidget(split, 1);

    m_saveMessageAction = new QAction(QStringLiteral("Save selected message"), this);
    m_saveMessageAction->setObjectName(QStringLiteral("saveMessageAction"));
    m_saveMessageAction->setShortcut(QKeySequence::Save);
    addAction(m_saveMessageAction);
    connect(m_saveMessageAction, &QAction::triggered, this, [this] { SaveSelectedMessage(); });
    m_clearHistoryAction = new QAction(QStringLiteral("Clear history"), this);
    m_clearHistoryAction->setObjectName(QStringLiteral("clearHistoryAction"));
    m_clearHistoryAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    addAction(m_clearHistoryAction);
    connect(m_clearHistoryAction, &QAction::triggered, this, [this] { ClearHistory(); });
}

bool CZarn_DidUvozDlg::SaveSelectedMessage() {
    return m_historyPane && m_historyPane->SaveSelectedMessage();
}

void CZarn_DidUvozDlg::ClearHistory() {
    if (m_historyPane) m_historyPane->ClearHistory();
}

void CZarn_DidUvozDlg::RecordShortExchange(history::Kind kind, const std::string& requestUtf8,
                                           const ExchangeResult& exchange) {
    if (!RequestWentOut(exchange.outcome)) return;
    m_recorder.MaskPassword(FieldBytes(m_passwordEdit));
    const history::Kind replyKind =
        kind == history::Kind::PairRequest ? history::Kind::PairReply : history::Kind::Reply;
    // The refused attempt without credentials went out too: both attempts are kept.
    for (const ExchangeAttempt& attempt : exchange.earlierAttempts) {
        m_recorder.Sent(history::Connection::Short, kind, requestUtf8);
        if (!attempt.fullReply.empty()) m_recorder.ShortReply(replyKind, attempt.fullReply);
    }
    m_recorder.Sent(history::Connection::Short, kind, requestUtf8);
    if (!exchange.fullReply.empty()) m_recorder.ShortReply(replyKind, exchange.fullReply);
}
