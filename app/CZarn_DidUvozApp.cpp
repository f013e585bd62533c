#include "CZarn_DidUvozApp.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "CZarn_DidUvozDlg.h"
#include "Keyring.h"
#include "Preferences.h"
#include "SettingsStore.h"
#include "UiSeam.h"
#include "catalogue/DataFolder.h"

namespace {
int g_signalPipe[2] = {-1, -1};

void OnTerminateSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}
}  // namespace

CZarn_DidUvozApp::CZarn_DidUvozApp(int& argc, char** argv, AppSettings settings)
    : QApplication(argc, argv), m_settings(std::move(settings)) {
    // Also names the per-user data folder (QStandardPaths::AppDataLocation).
    setApplicationName(QString::fromUtf8(kDataFolderAppName));
}

int CZarn_DidUvozApp::InitInstance() {
    CQtUiSeam seam;
    CSystemKeyring keyring;
    CPreferences preferences(
        m_settings.remember ? std::make_unique<CSettingsStore>(m_settings.configFile) : nullptr,
        &keyring);
    preferences.Apply(m_settings);
    CZarn_DidUvozDlg dlg(m_settings, &seam);
    preferences.Attach(&dlg, &seam);

    // A terminal's Ctrl-C or a kill closes the window the normal way, so the receiver is joined
    // and the log closed.
    std::unique_ptr<QSocketNotifier> notifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
        notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &dlg, [&dlg] {
            char byte;
            [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &byte, 1);
            dlg.reject();
        });
        struct sigaction action {};
        action.sa_handler = OnTerminateSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
    dlg.exec();
    return 0;
}
