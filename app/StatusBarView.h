#pragma once
// The main window's Connection tool bar and status bar: the connection's state, what it
// received, the Connect and Disconnect actions, the busy mark and Cancel.
#include <QObject>
#include <QString>
#include <string>

class QAction;
class QBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;
class QToolBar;
class QVBoxLayout;
class QWidget;

class CStatusBarView : public QObject {
    Q_OBJECT
public:
    // The tool bar goes at the end of toolBarRow, the status bar last into top; insecureNote
    // beside the state.
    CStatusBarView(QWidget* window, QVBoxLayout* top, QBoxLayout* toolBarRow,
                   QWidget* insecureNote);

    QAction* ConnectAction() const { return m_connectAction; }
    QAction* DisconnectAction() const { return m_disconnectAction; }
    void ShowTexts(const std::string& state, const std::string& received);
    void EnableActions(bool connect, bool disconnect);
    void ShowBusy(bool busy);
    void ShowCancelling();
    void ShowMessage(const QString& text);

signals:
    void connectTriggered();
    void disconnectTriggered();
    void cancelClicked();
    void refreshDue();  // once a second: the texts are read from the counters then

private:
    QToolBar* m_connectionToolBar = nullptr;
    QAction* m_connectAction = nullptr;
    QAction* m_disconnectAction = nullptr;
    QStatusBar* m_statusBar = nullptr;
    QLabel* m_connectionStateLabel = nullptr;
    QLabel* m_receivedLabel = nullptr;
    QProgressBar* m_busyIndicator = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QTimer* m_statusTimer = nullptr;
};
