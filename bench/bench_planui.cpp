// (25) The window while a 1,000-step plan runs against the simulator's short port on loopback:
// a timer on the UI thread records its latest tick while every step turns pass live in the
// "Test plans" panel and every message lands in the history. Anchor: the run's own length.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

#include "BenchCommon.h"
#include "UiBench.h"
#include "app/CZarn_DidUvozDlg.h"
#include "app/HistoryPane.h"
#include "control/PlanSession.h"
#include "devicesim/ShortPortServer.h"

namespace {
constexpr int kTickMs = 10;
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int steps = 1000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--steps") == 0) steps = std::max(1, std::atoi(argv[i + 1]));
    QApplication app(argc, argv);

    devsim::CShortPortServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "simulator did not start\n");
        return 2;
    }
    bench::TempDir dir;
    std::string plan = "plan bench\n";
    for (int i = 1; i <= steps; ++i)
        plan += "step info " + std::to_string(i) +
                "\nshort System/GetDeviceInfo\nexpect status == 200\n";
    bench::WriteFile(dir / "bench.plan", plan);

    bench::QuietSeam seam;
    AppSettings settings;
    settings.ip = QStringLiteral("127.0.0.1");
    settings.shortPort = QString::number(server.Port());
    settings.dataDir = QString::fromStdString(dir.path());
    CZarn_DidUvozDlg dlg(settings, &seam);
    dlg.show();
    dlg.resize(1200, 900);
    dlg.OpenPlan(QString::fromStdString(dir / "bench.plan"));

    // The window's first layout and paint are not the run's: let them pass.
    QTimer::singleShot(300, &app, [&app] { app.quit(); });
    app.exec();

    QElapsedTimer clock;
    bench::TickWatch ticker(clock, kTickMs);
    QObject::connect(&dlg.Plans(), &CPlanSession::runFinished, &app, [&app] { app.quit(); });
    clock.start();
    ticker.Start();
    dlg.RunPlan(false);
    if (!dlg.Plans().IsRunning()) {
        std::fprintf(stderr, "the run did not start\n");
        return 2;
    }
    app.exec();
    ticker.Stop();
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    dlg.HistoryPane()->Refresh();

    std::size_t passed = 0;
    for (const PlanStepView& step : dlg.Plans().Steps()) passed += step.state == StepState::Pass;
    std::printf("%d steps, %zu passed, %zu history rows, %.1f s, %lld ticks\n", steps, passed,
                dlg.History().Count(), seconds, static_cast<long long>(ticker.ticks));
    const bool allPassed = passed == static_cast<std::size_t>(steps) && seam.messages.empty();
    bench::Result(25, bench::Fmt("Plan run in window, %.0f steps", steps),
                  bench::Fmt("%.0f ms worst late tick", static_cast<double>(ticker.worstLate)),
                  bench::Fmt("%.1f s run", seconds), static_cast<double>(ticker.worstLate) / 50.0,
                  "no tick > 50 ms, every step passes", allPassed && ticker.worstLate <= 50);
    return allPassed ? 0 : 1;
}
