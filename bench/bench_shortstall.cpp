// UI stall during a short exchange (10): the real window, shown offscreen, sends a short request
// to a loopback device that takes it and never answers, so the exchange lasts its whole reply
// limit. A timer on the UI thread records how late each tick comes. Anchor: the exchange's
// length, which is how long the window would stand still were the exchange run on its thread.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <cstring>

#include "BenchCommon.h"
#include "UiBench.h"
#include "app/CZarn_DidUvozDlg.h"
#include "app/UiSeam.h"
#include "tests/CannedReplyServer.h"

namespace {

constexpr int kTickMs = 10;

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    double seconds = 3;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
    QApplication app(argc, argv);

    CannedReplyServer device("", CannedReplyServer::End::Hold);
    bench::TempDir dir;
    AppSettings settings;
    settings.ip = QStringLiteral("127.0.0.1");
    settings.shortPort = QString::fromStdString(device.PortText());
    settings.dataDir = QString::fromStdString(dir.path());
    settings.replyTimeoutSeconds = seconds;
    bench::QuietSeam seam;
    auto dlg = std::make_unique<CZarn_DidUvozDlg>(settings, &seam);
    dlg->show();
    dlg->findChild<QRadioButton*>(QStringLiteral("shortRadio"))->click();
    auto* modules = dlg->findChild<QComboBox*>(QStringLiteral("moduleCombo"));
    modules->setCurrentIndex(modules->findText(QStringLiteral("System")));
    dlg->OnModuleSelected();
    auto* list = dlg->findChild<QTreeWidget*>(QStringLiteral("interfaceList"));
    const auto rows = list->findItems(QStringLiteral("GetDateAndTime"), Qt::MatchExactly);
    if (rows.isEmpty()) {
        std::fprintf(stderr, "no GetDateAndTime interface\n");
        return 2;
    }
    list->setCurrentItem(rows.first());
    dlg->OnClickInterface();

    QElapsedTimer clock;
    bench::TickWatch ticker(clock, kTickMs);
    QTimer finish;
    finish.setInterval(20);
    QObject::connect(&finish, &QTimer::timeout, [&] {
        if (!dlg->IsBusy()) app.quit();
    });

    clock.start();
    ticker.Start();
    dlg->OnShortSend();
    const bool started = dlg->IsBusy();
    finish.start();
    if (started) app.exec();
    const double lasted = static_cast<double>(clock.elapsed());
    ticker.Stop();
    dlg.reset();

    const bool noReply =
        seam.messages.size() == 1 && seam.messages.front().rfind("No reply within", 0) == 0;
    std::printf("exchange of %.0f ms against a silent device, %lld ticks, %d request(s) read%s\n",
                lasted, static_cast<long long>(ticker.ticks), device.RequestsRead(),
                noReply ? ", ended with the no-reply message" : "");
    bench::Result(13, "UI stall, silent short device",
                  bench::Fmt("%.0f ms worst late tick", static_cast<double>(ticker.worstLate)),
                  bench::Fmt("%.0f ms exchange", lasted),
                  static_cast<double>(ticker.worstLate) / lasted, "no tick later than 50 ms",
                  started && noReply && ticker.worstLate <= 50);
    return 0;
}
