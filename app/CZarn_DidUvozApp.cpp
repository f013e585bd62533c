#include "CZarn_DidUvozApp.h"

#include <QMenu>
#include <QSocketNotifier>

#include "CZarn_DidUvozDlg.h"
#include "Keyring.h"
#include "Preferences.h"
#include "SettingsStore.h"
#include "Theme.h"
#include "Translations.h"
#include "UiSeam.h"
#include "catalogue/DataFolder.h"
#include "platform/StopSignals.h"

CZarn_DidUvozApp::CZarn_DidUvozApp(int& argc, char** argv, AppSettings settings)
    : QApplication(argc, argv), m_settings(std::move(settings)) {
    // Also names the per-user data folder (QStandardPaths::AppDataLocation).
    setApplicationName(QString::fromUtf8(kDataFolderAppName));
    // Lets a Wayland dock match the window to the installed desktop entry.
    setDesktopFileName(QStringLiteral("io.github.diduvoz.Console"));
    // The user's language (LANG, LC_ALL, LANGUAGE) before any text is made.
    InstallTranslators(this, QLocale::system());
}

int CZarn_DidUvozApp::InitInstance() {
    CQtUiSeam seam;
    CSystemKeyring keyring;
    CPreferences preferences(
        m_settings.remember ? std::make_unique<CSettingsStore>(m_settings.configFile) : nullptr,
        &keyring);
    preferences.Apply(m_settings);
    CThemeSwitch themes(preferences.Store(), m_settings.styleGiven);
    // Before the window is built, so it never shows in another theme first.
    if (const Theme remembered = themes.Remembered(); remembered != Theme::System)
        themes.Apply(remembered);
    CZarn_DidUvozDlg dlg(m_settings, &seam);
    themes.Bind(dlg.findChild<QMenu*>(QStringLiteral("themeMenu")));
    preferences.Attach(&dlg, &seam);

    // A terminal's Ctrl-C or a kill closes the window the normal way, so the receiver is joined
    // and the log closed.
    std::unique_ptr<QSocketNotifier> notifier;
    if (const int relay = platform::RelayStopSignals(); relay >= 0) {
        notifier = std::make_unique<QSocketNotifier>(relay, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &dlg, [&dlg] {
            platform::ConsumeStopSignal();
            dlg.reject();
        });
    }
    dlg.exec();
    return 0;
}
