#include "MainMenus.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "AboutText.h"
#include "UiSeam.h"

CMainMenus::CMainMenus(QWidget* window, IUiSeam* seam, QString dataDir, const Shared& shared)
    : QObject(window), m_window(window), m_seam(seam), m_dataDir(std::move(dataDir)) {
    auto* bar = new QMenuBar(window);
    m_bar = bar;
    bar->setObjectName(QStringLiteral("menuBar"));
    bar->setAccessibleName(QStringLiteral("Menu bar"));
    auto action = [this, window](const char* objectName, const QString& text, auto handler) {
        auto* a = new QAction(text, window);
        a->setObjectName(QString::fromUtf8(objectName));
        // Part of the window too, so its shortcut works wherever the focus is.
        window->addAction(a);
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    auto menu = [bar](const char* objectName, const QString& title) {
        QMenu* m = bar->addMenu(title);
        m->setObjectName(QString::fromUtf8(objectName));
        return m;
    };

    QMenu* file = menu("fileMenu", QStringLiteral("&File"));
    file->addAction(action("openDataFolderAction", QStringLiteral("Open data folder"),
                           [this] { OnOpenDataFolder(); }));
    file->addSeparator();
    file->addAction(shared.saveMessage);
    file->addAction(shared.saveAsInterface);
    file->addSeparator();
    QAction* quit = action("quitAction", QStringLiteral("Quit"), [window] { window->close(); });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    file->addAction(quit);

    QMenu* connection = menu("connectionMenu", QStringLiteral("&Connection"));
    connection->addAction(shared.connect);
    connection->addAction(shared.disconnect);
    connection->addSeparator();
    connection->addAction(shared.clearHistory);

    QMenu* help = menu("helpMenu", QStringLiteral("&Help"));
    help->addAction(action("shortcutsAction", QStringLiteral("Keyboard shortcuts"),
                           [this] { OnShowShortcuts(); }));
    help->addAction(action("aboutAction", QStringLiteral("About"), [this] { OnAbout(); }));
}

void CMainMenus::OnOpenDataFolder() {
    if (!m_seam->OpenFolder(m_dataDir))
        m_seam->ShowMessage(
            m_window,
            QStringLiteral("No file manager could show the data folder %1.").arg(m_dataDir));
}

QString CMainMenus::ShortcutsText() const {
    QStringList lines;
    for (const QAction* a : m_window->actions()) {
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

void CMainMenus::OnShowShortcuts() { m_seam->ShowMessage(m_window, ShortcutsText()); }

void CMainMenus::OnAbout() { m_seam->ShowMessage(m_window, AboutText()); }
