#pragma once
// The main window's controls and their layout, held as a designer form's class holds them: the
// dialog inherits it and wires the controls to its handlers.
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SettingsStore.h"
#include "catalogue/Catalogue.h"
#include "control/LongSession.h"

class CHistoryPane;
class CShortTransportControls;
class QAction;
class IUiSeam;
class QCheckBox;
class QComboBox;
class QDialog;
class QHBoxLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSplitter;
class QTreeWidget;
class QVBoxLayout;
class QWidget;

class CDlgControls {
    Q_DECLARE_TR_FUNCTIONS(CDlgControls)

public:
    CDlgControls();
    ~CDlgControls();
    static const char* const kLockedIdentity;  // the two buttons' captions while locked
    static const char* const kLockedPort;
    static const char* const kUnlocked;
    CDlgControls(const CDlgControls&) = delete;
    CDlgControls& operator=(const CDlgControls&) = delete;

    // The controls into dialog, then the settings rows into m_top and the three columns into
    // m_columns (the middle one m_middle, the right one m_right). seam: the transport's boxes.
    void BuildControls(QDialog* dialog, IUiSeam* seam);
    // The columns above, the history below, in a splitter the user resizes; with the actions
    // that save a message of the history and clear it.
    void AddHistory(QDialog* dialog, CHistoryPane* history);
    // A panel below the history in the same splitter, hidden until shown.
    void AddPanel(QWidget* panel);
    // The two buttons that unlock the settings' fields (off while a plan runs).
    void EnableSettingsButtons(bool enable);
    // Tab walks the window top to bottom and left to right: the settings rows, then each column
    // (the request tools after their pane); the history's come after. Ctrl+Enter sends.
    void SetKeyboardPath(QDialog* dialog, const QList<QWidget*>& requestTools,
                         const QList<QWidget*>& pairTools);
    // Ctrl+Enter: the pair's Send in its pane, elsewhere the send button of the kind in use.
    void SendFromKeyboard();
    void FocusFirstField();  // the address when it is open to edit, else the module box
    QList<QPlainTextEdit*> Panes() const;            // the request and response panes, both pairs
    void ShowSettings(const AppSettings& settings);  // into the five fields below
    RememberedFields Fields() const;
    QString Password() const;
    void LockSettingsFields();  // the five fields off, both buttons say they unlock them
    void ToggleIdentityLock();  // address, user and password
    void TogglePortLock();
    void EnableSettingsFields(bool enable);  // address, user, password, long and short port
    void EnablePairPanes(bool enable);
    // number: each module's, as the item's data (the short kind).
    void ShowModules(const std::vector<ModuleEntry>& modules, bool number);
    void ShowInterfaces(const std::vector<std::string>& rows);
    void SelectInterface(const QString& row);  // selected and in view, when it is listed
    void ClearReplies();  // the response pane, the pair's panes, the pair's controls off
    void ClearChoices();  // the four panes, the pair's controls, the module, the interfaces
    // Off while busy: what would start another exchange or change what this one works on. On
    // again after, as each was.
    void DisableWhileBusy(bool busy);
    void ShowPaneReport(const PaneReport& report);  // into the response pane

protected:
    QVBoxLayout* m_top = nullptr;
    QHBoxLayout* m_portRow = nullptr;  // the ports; the Connection tool bar ends it
    QHBoxLayout* m_columns = nullptr;
    QVBoxLayout* m_middle = nullptr;
    QVBoxLayout* m_right = nullptr;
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
    QCheckBox* m_rememberPasswordCheck = nullptr;  // kept by CPreferences; off without a store
    std::unique_ptr<CShortTransportControls> m_transport;  // authorization, HTTPS
    QAction* m_saveMessageAction = nullptr;
    QAction* m_clearHistoryAction = nullptr;
    QSplitter* m_mainSplit = nullptr;

private:
    void BuildSettingsRows(QDialog* dialog, IUiSeam* seam);
    void BuildColumns(QDialog* dialog);

    std::vector<std::pair<QWidget*, bool>> m_busyDisabled;  // and whether each was enabled
};
