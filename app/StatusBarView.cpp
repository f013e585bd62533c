#include "StatusBarView.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "Translations.h"

CStatusBarView::CStatusBarView(QWidget* window, QVBoxLayout* top, QBoxLayout* toolBarRow,
                               QWidget* insecureNote)
    : QObject(window) {
    m_connectAction = new QAction(tr("Connect"), window);
    m_connectAction->setObjectName(QStringLiteral("connectAction"));
    m_connectAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    m_disconnectAction = new QAction(tr("Disconnect"), window);
    m_disconnectAction->setObjectName(QStringLiteral("disconnectAction"));
    m_disconnectAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
    // Added to the window too, so their shortcuts work wherever the actions are shown.
    window->addAction(m_connectAction);
    window->addAction(m_disconnectAction);
    connect(m_connectAction, &QAction::triggered, this, &CStatusBarView::connectTriggered);
    connect(m_disconnectAction, &QAction::triggered, this, &CStatusBarView::disconnectTriggered);

    m_connectionToolBar = new QToolBar(tr("Connection"), window);
    m_connectionToolBar->setObjectName(QStringLiteral("connectionToolBar"));
    m_connectionToolBar->setAccessibleName(m_connectionToolBar->windowTitle());
    m_connectionToolBar->addAction(m_connectAction);
    m_connectionToolBar->addAction(m_disconnectAction);
    toolBarRow->addWidget(m_connectionToolBar);

    m_statusBar = new QStatusBar(window);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    m_statusBar->setAccessibleName(tr("Status"));
    m_statusBar->setSizeGripEnabled(false);
    m_connectionStateLabel = new QLabel(m_statusBar);
    m_connectionStateLabel->setObjectName(QStringLiteral("connectionStateLabel"));
    m_connectionStateLabel->setAccessibleName(tr("Connection state"));
    m_receivedLabel = new QLabel(m_statusBar);
    m_receivedLabel->setObjectName(QStringLiteral("receivedLabel"));
    m_receivedLabel->setAccessibleName(tr("Received"));
    m_busyIndicator = new QProgressBar(m_statusBar);
    m_busyIndicator->setObjectName(QStringLiteral("busyIndicator"));
    m_busyIndicator->setAccessibleName(tr("Busy"));
    m_busyIndicator->setRange(0, 0);  // no end known: it moves to show the window is alive
    m_busyIndicator->setMaximumWidth(window->fontMetrics().averageCharWidth() * 16);
    m_busyIndicator->setTextVisible(false);
    m_busyIndicator->setVisible(false);
    m_cancelButton = new QPushButton(tr("Cancel"), m_statusBar);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setAccessibleName(m_cancelButton->text());
    m_cancelButton->setAutoDefault(false);
    m_cancelButton->setEnabled(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &CStatusBarView::cancelClicked);
    m_statusBar->addWidget(m_connectionStateLabel, 1);
    m_statusBar->addWidget(m_receivedLabel);
    // Where the connection's state is read, so nobody misses that the device is not verified.
    m_statusBar->addPermanentWidget(insecureNote);
    m_statusBar->addPermanentWidget(m_busyIndicator);
    m_statusBar->addPermanentWidget(m_cancelButton);
    top->addWidget(m_statusBar);

    // The receiver only counts; the texts are read from its counters here, once a second.
    m_statusTimer = new QTimer(this);
    m_statusTimer->setInterval(1000);
    connect(m_statusTimer, &QTimer::timeout, this, &CStatusBarView::refreshDue);
    m_statusTimer->start();
}

void CStatusBarView::ShowTexts(const std::string& stateText, const std::string& receivedText) {
    const QString state = CoreText(stateText);
    if (m_connectionStateLabel->text() != state) {
        m_connectionStateLabel->setText(state);
        // Screen readers announce a change of the description.
        m_connectionStateLabel->setAccessibleDescription(state);
    }
    const QString received = CoreText(receivedText);
    m_receivedLabel->setText(received);
    m_receivedLabel->setAccessibleDescription(received);
}

void CStatusBarView::EnableActions(bool connect, bool disconnect) {
    m_connectAction->setEnabled(connect);
    m_disconnectAction->setEnabled(disconnect);
}

void CStatusBarView::ShowBusy(bool busy) {
    // A cancel may arrive after the work ended but before its end was reported; that end then
    // is no "Cancelled", and nothing else would take the note down.
    if (busy || m_statusBar->currentMessage() == tr("Cancelling…")) m_statusBar->clearMessage();
    m_busyIndicator->setVisible(busy);
    m_cancelButton->setEnabled(busy);
}

void CStatusBarView::ShowCancelling() {
    m_cancelButton->setEnabled(false);
    m_statusBar->showMessage(tr("Cancelling…"));
}

void CStatusBarView::ShowMessage(const QString& text) { m_statusBar->showMessage(text); }
