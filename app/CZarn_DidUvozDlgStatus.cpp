// The main window's work off the UI thread (exchanges, the long connect, Cancel) and its status
// bar: the connection's state, what it received, the Connect and Disconnect actions.
#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QComboBox>
#include <QVBoxLayout>

#include "CZarn_DidUvozDlg.h"
#include "ShortTransportControls.h"
#include "PaneText.h"

namespace {
QString CurrentTimeText() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")); }
}  // namespace

void CZarn_DidUvozDlg::BuildStatusBar(QVBoxLayout* top) {
    m_connectAction = new QAction(QStringLiteral("Connect"), this);
    m_connectAction->setObjectName(QStringLiteral("connectAction"));
    m_connectAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    m_disconnectAction = new QAction(QStringLiteral("Disconnect"), this);
    m_disconnectAction->setObjectName(QStringLiteral("disconnectAction"));
    m_disconnectAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
    // Added to the window too, so their shortcuts work wherever the actions are shown.
    addAction(m_connectAction);
    addAction(m_disconnectAction);
    connect(m_connectAction, &QAction::triggered, this, [this] {
        LockSettings();
        Connect();
    });
    connect(m_disconnectAction, &QAction::triggered, this, [this] { Disconnect(); });

    m_connectionToolBar = new QToolBar(QStringLiteral("Connection"), this);
    m_connectionToolBar->setObjectName(QStringLiteral("connectionToolBar"));
    m_connectionToolBar->setAccessibleName(QStringLiteral("Connection"));
    m_connectionToolBar->addAction(m_connectAction);
    m_connectionToolBar->addAction(m_disconnectAction);
    top->insertWidget(0, m_connectionToolBar);

    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    m_statusBar->setAccessibleName(QStringLiteral("Status"));
    m_statusBar->setSizeGripEnabled(false);
    m_connectionStateLabel = new QLabel(m_statusBar);
    m_connectionStateLabel->setObjectName(QStringLiteral("connectionStateLabel"));
    m_connectionStateLabel->setAccessibleName(QStringLiteral("Connection state"));
    m_receivedLabel = new QLabel(m_statusBar);
    m_receivedLabel->setObjectName(QStringLiteral("receivedLabel"));
    m_receivedLabel->setAccessibleName(QStringLiteral("Received"));
    m_busyIndicator = new QProgressBar(m_statusBar);
    m_busyIndicator->setObjectName(QStringLiteral("busyIndicator"));
    m_busyIndicator->setAccessibleName(QStringLiteral("Busy"));
    m_busyIndicator->setRange(0, 0);  // no end known: it moves to show the window is alive
    m_busyIndicator->setMaximumWidth(fontMetrics().averageCharWidth() * 16);
    m_busyIndicator->setTextVisible(false);
    m_busyIndicator->setVisible(false);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), m_statusBar);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setAccessibleName(QStringLiteral("Cancel"));
    m_cancelButton->setAutoDefault(false);
    m_cancelButton->setEnabled(false);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { CancelExchange(); });
    m_statusBar->addWidget(m_connectionStateLabel, 1);
    m_statusBar->addWidget(m_receivedLabel);
    // Where the connection's state is read, so nobody misses that the device is not verified.
    m_statusBar->addPermanentWidget(m_transport->insecureNote);
    m_statusBar->addPermanentWidget(m_busyIndicator);
    m_statusBar->addPermanentWidget(m_cancelButton);
    top->addWidget(m_statusBar);

    // The receiver only counts; the texts are read from its counters here, once a second.
    m_statusTimer = new QTimer(this);
    m_statusTimer->setInterval(1000);
    connect(m_statusTimer, &QTimer::timeout, this, [this] { RefreshStatus(); });
    m_statusTimer->start();
    SetLinkState(LinkState::Disconnected);
}

void CZarn_DidUvozDlg::SetQuietSeconds(int seconds) {
    m_quietSeconds = seconds;
    RefreshStatus();
}

void CZarn_DidUvozDlg::RefreshStatus() {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    const auto lastByte = m_long.LastByteAt();
    const bool anyByte = lastByte.time_since_epoch().count() != 0;
    const long long sinceByte = anyByte ? duration_cast<seconds>(now - lastByte).count() : -1;
    // Silent since the newer of the connect and the last byte.
    const auto quietFrom = anyByte ? std::max(lastByte, m_connectedAt) : m_connectedAt;
    const long long quiet =
        QuietFor(m_link.state, duration_cast<seconds>(now - quietFrom).count(), m_quietSeconds);
    const QString state = QString::fromStdString(LinkStateText(m_link, quiet));
    if (m_connectionStateLabel->text() != state) {
        m_connectionStateLabel->setText(state);
        // Screen readers announce a change of the description.
        m_connectionStateLabel->setAccessibleDescription(state);
    }
    const CNotKeptTally& notKept = m_recorder.NotKeptSoFar();
    const QString received = QString::fromStdString(
        ReceivedCountsText(m_messagesReceived.load(), m_long.BytesReceived(),
                           m_picturesSaved.load(), sinceByte) +
        NotKeptCountsText(notKept.LogBytes(), notKept.Pictures(), notKept.Others()));
    m_receivedLabel->setText(received);
    m_receivedLabel->setAccessibleDescription(received);
    UpdateConnectionActions();
}

void CZarn_DidUvozDlg::SetLinkState(LinkState state) {
    m_link.state = state;
    if (state == LinkState::Connecting || state == LinkState::Connected)
        m_link.address = FieldBytes(m_ipEdit) + ":" + FieldBytes(m_longPortEdit);
    if (state == LinkState::Connected) m_connectedAt = std::chrono::steady_clock::now();
    if (state == LinkState::Connected || state == LinkState::ClosedByDevice)
        m_link.at = CurrentTimeText().toStdString();
    RefreshStatus();
}

void CZarn_DidUvozDlg::UpdateConnectionActions() {
    const bool open = !m_long.IsDisconnected();
    m_connectAction->setEnabled(!m_busy && !open);
    m_disconnectAction->setEnabled(open || m_connecting);
}

void CZarn_DidUvozDlg::StartExchange(std::function<void(unsigned)> job) {
    // Numbered here, on the UI thread: the worker must not read the counter the UI changes.
    const unsigned serial = ++m_exchangeSerial;
    SetBusy(true);
    m_runner.Start([job = std::move(job), serial] { job(serial); });
}

void CZarn_DidUvozDlg::FinishExchange(unsigned serial, std::function<void()> done) {
    // Runs on the worker: it hands the end over and never waits for the UI thread.
    QMetaObject::invokeMethod(
        this,
        [this, serial, done = std::move(done)] {
            if (serial != m_exchangeSerial || !m_busy) return;  // abandoned meanwhile
            m_runner.Join();
            m_connecting = false;
            SetBusy(false);
            done();
        },
        Qt::QueuedConnection);
}

void CZarn_DidUvozDlg::AbandonExchange() {
    if (!m_busy) return;
    ++m_exchangeSerial;
    m_runner.Cancel();
    m_runner.Join();
    m_connecting = false;
    SetBusy(false);
}

void CZarn_DidUvozDlg::CancelExchange() {
    if (!m_busy) return;
    // The job ends soon and reports Cancelled through its usual way back.
    m_runner.Cancel();
    m_cancelButton->setEnabled(false);
    m_statusBar->showMessage(QStringLiteral("Cancelling\u2026"));
}

void CZarn_DidUvozDlg::SetBusy(bool busy) {
    if (busy == m_busy) return;
    m_busy = busy;
    if (busy) {
        // Everything that would start another exchange or change what this one works on.
        m_busyDisabled.clear();
        for (QWidget* w : std::initializer_list<QWidget*>{
                 m_shortSendButton, m_longSendButton, m_pairSendButton, m_longRadio, m_shortRadio,
                 m_moduleCombo, m_interfaceList, m_selectProtocolButton}) {
            m_busyDisabled.emplace_back(w, w->isEnabled());
            w->setEnabled(false);
        }
        m_statusBar->clearMessage();
    } else {
        for (const auto& [w, enabled] : m_busyDisabled) w->setEnabled(enabled);
        m_busyDisabled.clear();
    }
    m_busyIndicator->setVisible(busy);
    m_cancelButton->setEnabled(busy);
    UpdateConnectionActions();
}

void CZarn_DidUvozDlg::StartConnect(bool thenSend) {
    // Said here, before the status bar would name the port as if it were being reached.
    if (RefusePort(m_longPortEdit, "long")) return;
    const std::string ip = FieldBytes(m_ipEdit), user = FieldBytes(m_userEdit),
                      password = FieldBytes(m_passwordEdit), port = FieldBytes(m_longPortEdit);
    m_connecting = true;
    StartExchange([this, ip, user, password, port, thenSend](unsigned serial) {
        const auto result = m_long.Connect(ip, user, password, port, m_runner.StopFd());
        FinishExchange(serial, [this, result, thenSend] { OnConnectDone(result, thenSend); });
    });
    SetLinkState(LinkState::Connecting);
}

void CZarn_DidUvozDlg::ShowCancelled(QPlainTextEdit* pane, bool append) {
    if (append)
        pane->appendPlainText(QString::fromUtf8(kMsgCancelled));
    else
        SetPaneBytes(pane, kMsgCancelled);
    m_statusBar->showMessage(QString::fromUtf8(kMsgCancelled));
}
