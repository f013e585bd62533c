#pragma once
// The main window's menu bar and the commands only the menus give.
#include <QList>
#include <QObject>
#include <QString>

class IUiSeam;
class QAction;
class QMenuBar;
class QWidget;

class CMainMenus : public QObject {
    Q_OBJECT
public:
    // The actions the menus share with the rest of the window, in the order the menus list them.
    struct Shared {
        QAction* saveMessage;
        QAction* saveAsPlan;
        QAction* saveAsInterface;
        QAction* connect;
        QAction* disconnect;
        QAction* findDevices;  // Connection: the "Devices found" panel
        QAction* clearHistory;
        QAction* openPlan;   // File
        QAction* showPlans;  // View: the "Test plans" panel
    };
    // dataDir: what "Open data folder" opens. Quit closes window.
    CMainMenus(QWidget* window, IUiSeam* seam, QString dataDir, const Shared& shared);

    QMenuBar* Bar() const { return m_bar; }
    struct ShortcutRow {
        QString keys;
        QString what;
    };
    // Every shortcut of the window: its actions', its shortcut objects' (by their whatsThis) and
    // the keys Qt's widgets give.
    QList<ShortcutRow> ShortcutRows() const;
    QString ShortcutsText() const;  // the rows as a two-column table
    void OnOpenDataFolder();
    void OnShowShortcuts();
    void OnAbout();

private:
    QWidget* m_window;
    IUiSeam* m_seam;
    QString m_dataDir;
    QMenuBar* m_bar = nullptr;
};
