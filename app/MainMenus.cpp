/*
 * Builds the main window's menu bar from actions the window shares, plus actions of its own for
 * the data folder, Quit, shortcuts and About. Its own actions are added to the window as well, so
 * their shortcuts work anywhere and ShortcutRows finds them. The theme actions form an exclusive
 * group and carry their theme key as data; the application's theme switch wires them. ShortcutRows
 * gathers the window's current actions and shortcut objects when it is called and merges rows with
 * the same key text. ShortcutsText renders those rows as an HTML table that is shown through the
 * seam.
 */
#include "MainMenus.h"

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

#include "AboutText.h"
#include "Theme.h"
#include "UiSeam.h"

CMainMenus::CMainMenus(QWidget* window, IUiSeam* seam, QString dataDir, const Shared& shared)
    : QObject(window), m_window(window), m_seam(seam), m_dataDir(std::move(dataDir)) {
    auto* bar = new QMenuBar(window);
    m_bar = bar;
    bar->setObjectName(QStringLiteral("menuBar"));
    bar->setAccessibleName(tr("Menu bar"));
    // Each action is parented to the window. Connecting it with this as the receiver drops the
    // connection when the menus object is destroyed.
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

    QMenu* file = menu("fileMenu", tr("&File"));
    QAction* openFolder =
        action("openDataFolderAction", tr("Open data folder"), [this] { OnOpenDataFolder(); });
    file->addAction(openFolder);
    file->addSeparator();
    file->addAction(shared.saveMessage);
    file->addAction(shared.saveAsPlan);
    file->addAction(shared.saveAsInterface);
    file->addAction(shared.openPlan);
    file->addSeparator();
    // Ctrl+Q only closes the window; what follows is up to the window's close handling.
    QAction* quit = action("quitAction", tr("Quit"), [window] { window->close(); });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    file->addAction(quit);

    QMenu* connection = menu("connectionMenu", tr("&Connection"));
    connection->addAction(shared.connect);
    connection->addAction(shared.disconnect);
    connection->addAction(shared.findDevices);
    connection->addSeparator();
    connection->addAction(shared.clearHistory);

    QMenu* view = menu("viewMenu", tr("&View"));
    view->addAction(shared.showPlans);
    QMenu* theme = view->addMenu(tr("Theme"));
    theme->setObjectName(QStringLiteral("themeMenu"));
    // Exclusive, so checking one theme unchecks the others; System starts checked.
    auto* themes = new QActionGroup(theme);
    themes->setExclusive(true);
    // The application's theme switch wires them by their data.
    for (Theme t : {Theme::System, Theme::Light, Theme::Dark}) {
        auto* a = new QAction(ThemeCaptionShown(t), themes);
        // Object name built from ThemeCaption, for example "theme" + caption + "Action"; the data
        // set below is ThemeKey(t).
        a->setObjectName(QStringLiteral("theme%1Action").arg(ThemeCaption(t)));
        a->setCheckable(true);
        a->setChecked(t == Theme::System);
        a->setData(ThemeKey(t));
        theme->addAction(a);
    }

    QMenu* help = menu("helpMenu", tr("&Help"));
    QAction* shortcuts =
        action("shortcutsAction", tr("Keyboard shortcuts"), [this] { OnShowShortcuts(); });
    QAction* about = action("aboutAction", tr("About"), [this] { OnAbout(); });
    help->addAction(shortcuts);
    help->addAction(about);
}

void CMainMenus::OnOpenDataFolder() {
    // Any failure to open the folder is reported as a message that names the folder.
    if (!m_seam->OpenFolder(m_dataDir))
        m_seam->ShowMessage(m_window,
                            tr("No file manager could show the data folder %1.").arg(m_dataDir));
}

QList<CMainMenus::ShortcutRow> CMainMenus::ShortcutRows() const {
    QList<ShortcutRow> rows;
    // Rows merge by exact key text. When the same key is added with "Find" and then "Next", the
    // row reads "Find; Next". A second "Find" is skipped, and so is any text already contained as
    // a substring in the row.
    auto add = [&rows](const QString& keys, const QString& what) {
        for (ShortcutRow& row : rows) {
            if (row.keys != keys) continue;
            // The same key on each of two panes says it once; another use of it is added.
            if (!row.what.contains(what)) row.what += QStringLiteral("; ") + what;
            return;
        }
        rows.append({keys, what});
    };
    auto keysText = [](const QList<QKeySequence>& keys) {
        QStringList texts;
        for (const QKeySequence& k : keys) texts << k.toString(QKeySequence::NativeText);
        return texts.join(QStringLiteral(", "));
    };
    // Covers every action on the window, including the ones the action lambda adds. The mnemonic
    // '&' is stripped from the caption, so "&File" reads "File".
    for (const QAction* a : m_window->actions())
        if (!a->shortcuts().isEmpty())
            add(keysText(a->shortcuts()), QString(a->text()).remove(QLatin1Char('&')));
    // Shortcut objects without a whatsThis are left out, since there is nothing to describe them.
    for (const QShortcut* s : m_window->findChildren<QShortcut*>())
        if (!s->whatsThis().isEmpty()) add(keysText(s->keys()), s->whatsThis());
    // The keys Qt's own widgets give, which no object of ours carries.
    add(QKeySequence(QKeySequence::Undo).toString(QKeySequence::NativeText),
        tr("Undo in a request pane"));
    add(QStringLiteral("Tab, Shift+Tab"), tr("Next, previous control"));
    add(QStringLiteral("Alt+F, Alt+C, Alt+V, Alt+H"),
        tr("Open the File, Connection, View, Help menu"));
    add(QStringLiteral("Enter"), tr("Never sends: press a send button or Ctrl+Enter"));
    add(QStringLiteral("Esc"),
        tr("Cancels an exchange or stops a plan run under way; never closes the window"));
    // The key text "Esc, Ctrl+W" differs from "Esc", so it stays a separate row.
    add(QStringLiteral("Esc, Ctrl+W"), tr("Close a picture's window"));
    return rows;
}

QString CMainMenus::ShortcutsText() const {
    // A table: the box's font is proportional, so tabs or spaces would not line the columns up.
    QString html = QStringLiteral("<p><b>%1</b></p><table cellspacing=\"2\">")
                       .arg(tr("Keyboard shortcuts").toHtmlEscaped());
    for (const ShortcutRow& row : ShortcutRows())
        html += QStringLiteral(
                    "<tr><td style=\"padding-right:16px\"><nobr>%1</nobr></td>"
                    "<td>%2</td></tr>")
                    .arg(row.keys.toHtmlEscaped(), row.what.toHtmlEscaped());
    return html + QStringLiteral("</table>");
}

void CMainMenus::OnShowShortcuts() { m_seam->ShowMessage(m_window, ShortcutsText()); }

void CMainMenus::OnAbout() { m_seam->ShowMessage(m_window, AboutText()); }
