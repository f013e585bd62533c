// The main window's menu bar and the commands only the menus give.
#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "AboutText.h"
#include "CZarn_DidUvozDlg.h"
#include "UiSeam.h"

// The save, save-as-interface, connect, disconnect and clear-history entries reuse the dialog's
// action members rather than new actions, so those members are set before this runs.
QMenuBar* CZarn_DidUvozDlg::BuildMenus() {
    auto* bar = new QMenuBar(this);
    bar->setObjectName(QStringLiteral("menuBar"));
    bar->setAccessibleName(QStringLiteral("Menu bar"));
    // Makes an action owned by the dialog, names it so it can be found by object name, and
    // connects its trigger to handler.
    auto action = [this](const char* objectName, const QString& text, auto handler) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromUtf8(objectName));
        // Part of the window too, so its shortcut works wherever the focus is.
        addAction(a);
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    // Adds a titled menu to the bar and names it; the '&' in each title gives its Alt key.
    auto menu = [bar](const char* objectName, const QString& title) {
        QMenu* m = bar->addMenu(title);
        m->setObjectName(QString::fromUtf8(objectName));
        return m;
    };

    QMenu* file = menu("fileMenu", QStringLiteral("&File"));
    file->addAction(action("openDataFolderAction", QStringLiteral("Open data folder"),
                           [this] { OnOpenDataFolder(); }));
    file->addSeparator();
    file->addAction(m_saveMessageAction);
    file->addAction(m_saveAsInterfaceAction);
    file->addSeparator();
    // Quit goes through close(), so the window's ordinary close handling runs as it would for the
    // title bar.
    QAction* quit = action("quitAction", QStringLiteral("Quit"), [this] { close(); });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    file->addAction(quit);

    QMenu* connection = menu("connectionMenu", QStringLiteral("&Connection"));
    connection->addAction(m_connectAction);
    connection->addAction(m_disconnectAction);
    connection->addSeparator();
    connection->addAction(m_clearHistoryAction);

    QMenu* help = menu("helpMenu", QStringLiteral("&Help"));
    help->addAction(action("shortcutsAction", QStringLiteral("Keyboard shortcuts"),
                           [this] { OnShowShortcuts(); }));
    help->addAction(action("aboutAction", QStringLiteral("About"), [this] { OnAbout(); }));
    return bar;
}

void CZarn_DidUvozDlg::OnOpenDataFolder() {
    const QString folder = QString::fromStdString(m_dataDir);
    // When the folder cannot be shown, its path is put in the message so the user can still find
    // it.
    if (!m_seam->OpenFolder(folder))
        m_seam->ShowMessage(
            this, QStringLiteral("No file manager could show the data folder %1.").arg(folder));
}

// Lists every action added to the window that has a shortcut, which includes the ones the menu
// helper adds. For example, Quit gives "Ctrl+Q<tab>Quit" in the platform's notation, with '&'
// markers removed from the text. Fixed lines then cover keys that no action carries.
QString CZarn_DidUvozDlg::ShortcutsText() const {
    QStringList lines;
    for (const QAction* a : actions()) {
        if (a->shortcut().isEmpty()) continue;
        lines << QStringLiteral("%1\t%2").arg(a->shortcut().toString(QKeySequence::NativeText),
                                              QString(a->text()).remove(QLatin1Char('&')));
    }
    lines << QStringLiteral("Tab, Shift+Tab\tNext, previous control")
          << QStringLiteral("Alt+F, Alt+C, Alt+H\tOpen the File, Connection, Help menu")
          << QStringLiteral("Enter\tNever sends: press a send button")
          << QStringLiteral("Esc\tCancels an exchange under way; never closes the window");
    return QStringLiteral("Keyboard shortcuts\n\n") + lines.join(QLatin1Char('\n'));
}

void CZarn_DidUvozDlg::OnShowShortcuts() { m_seam->ShowMessage(this, ShortcutsText()); }

void CZarn_DidUvozDlg::OnAbout() { m_seam->ShowMessage(this, AboutText()); }
