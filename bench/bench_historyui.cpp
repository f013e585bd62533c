// Message history in the real window, shown offscreen and connected to the simulator's long
// port. (10) For N seconds the simulator pushes 1,000 alarms a second (ten every 10 ms) and one
// 5 MB smart event with one-line Base64 a second; a timer on the UI thread records its latest
// tick, and every pushed message must have its row. (11) Selecting a 5 MB smart event's row
// until its raw view has painted its first screen. (12) Find through that event for a text only
// its last line holds. Anchors: reading the event's bytes back from the log (11), std::search
// over the same bytes (12).
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "BenchCommon.h"
#include "UiBench.h"
#include "app/ChunkView.h"
#include "app/CZarn_DidUvozDlg.h"
#include "app/HistoryModel.h"
#include "app/HistoryPane.h"
#include "app/UiSeam.h"
#include "devicesim/LongPortServer.h"
#include "devicesim/SmartEventBuilder.h"

namespace {

constexpr int kTickMs = 10;
constexpr int kAlarmsPerBatch = 10;  // every 10 ms: 1,000 a second

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int seconds = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
    QApplication app(argc, argv);

    const std::string event = bench::FiveMegabyteEvent(11);
    std::string alarms;
    for (int i = 0; i < kAlarmsPerBatch; ++i) alarms += devsim::BuildAlarmMessage(1 + i % 4);
    devsim::CLongPortServer server;
    if (!server.Start(0)) {
        std::fprintf(stderr, "simulator did not start\n");
        return 2;
    }
    bench::TempDir dir;
    bench::QuietSeam seam;
    auto dlg = bench::OpenOnLongPort(server, dir, seam);
    dlg->resize(1200, 900);
    CHistoryPane* pane = dlg->HistoryPane();
    dlg->OnLongSend();  // connects; the request pane is empty, so nothing else is written
    if (!pane || !server.WaitForClient(5000)) {
        std::fprintf(stderr, "the window did not connect\n");
        return 2;
    }
    CHistoryModel* model = pane->Model();

    // (10) The stream.
    QElapsedTimer clock;
    bench::TickWatch ticker(clock, kTickMs);
    std::atomic<long> alarmsPushed{0}, eventsPushed{0};
    std::atomic<bool> pushing{true};
    std::thread pusher([&] {
        const auto start = bench::Clock::now();
        const int batches = seconds * 1000 / kTickMs;
        for (int b = 0; b < batches; ++b) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(b * kTickMs));
            if (b % (1000 / kTickMs) == 50) {  // mid-second, between alarm batches
                if (!server.Push(event)) break;
                ++eventsPushed;
            }
            if (!server.Push(alarms)) break;
            alarmsPushed += kAlarmsPerBatch;
        }
        pushing = false;
    });
    QTimer finish;
    finish.setInterval(50);
    QElapsedTimer overall;
    overall.start();
    QObject::connect(&finish, &QTimer::timeout, [&] {
        // Done once every pushed message has its row, or well past the pushes' end.
        if (pushing) return;
        pane->Refresh();
        if (model->rowCount() >= alarmsPushed + eventsPushed ||
            overall.elapsed() > (seconds + 30) * 1000)
            app.quit();
    });
    clock.start();
    ticker.Start();
    finish.start();
    app.exec();
    ticker.Stop();
    finish.stop();
    pusher.join();
    pane->Refresh();

    const long expected = alarmsPushed + eventsPushed;
    std::vector<int> smartRows;
    long pushedRows = 0;
    for (int r = 0; r < model->rowCount(); ++r) {
        const QString kind = model->index(r, CHistoryModel::KindColumn).data().toString();
        if (kind.startsWith(QStringLiteral("smart event")))
            smartRows.push_back(r);
        else if (kind.startsWith(QStringLiteral("pushed")))
            ++pushedRows;
    }
    const bool allRows =
        pushedRows == alarmsPushed && static_cast<long>(smartRows.size()) == eventsPushed;
    std::printf(
        "%d s: %ld alarms and %ld events of %.2f MB pushed; %d rows (%ld pushed, %zu smart "
        "events), %lld ticks\n",
        seconds, alarmsPushed.load(), eventsPushed.load(), event.size() / 1e6, model->rowCount(),
        pushedRows, smartRows.size(), static_cast<long long>(ticker.ticks));
    bench::Result(10, "History stream, 1k alarms/s",
                  bench::Fmt("%.0f ms worst late tick", static_cast<double>(ticker.worstLate)),
                  bench::Fmt("%.0f s with a 5 MB event/s", seconds), ticker.worstLate / 100.0,
                  "no tick > 100 ms, no row missing",
                  allRows && expected > 0 && seam.messages.empty() && ticker.worstLate <= 100);

    // (11) Selecting a smart event, alternating between two so that nothing is already shown.
    auto* raw = pane->findChild<CChunkView*>(QStringLiteral("inspectorRaw"));
    if (smartRows.size() < 2 || !raw) {
        std::fprintf(stderr, "fewer than two smart events to select\n");
        return 2;
    }
    pane->Table()->setCurrentIndex(model->index(0, 0));
    QCoreApplication::processEvents();
    std::vector<double> selects;
    for (int i = 0; i < 7; ++i) {
        const int row = smartRows[static_cast<std::size_t>(i % 2)];
        selects.push_back(bench::TimeIt([&] {
            pane->Table()->setCurrentIndex(model->index(row, 0));
            raw->viewport()->repaint();
            QCoreApplication::processEvents();
        }));
    }
    const bool showsEvent = raw->Text() == event;
    const double readBack = bench::Median([&] {
        std::vector<double> v;
        v.reserve(7);
        std::string bytes(event.size(), '\0');
        for (int i = 0; i < 7; ++i)
            v.push_back(bench::TimeIt([&] {
                std::FILE* log = std::fopen((dir / "ApiLog.txt").c_str(), "rb");
                if (!log) return;
                (void)std::fread(bytes.data(), 1, bytes.size(), log);  // the figure is the time
                (void)std::fclose(log);
            }));
        return v;
    }());
    const double worstSelect = *std::max_element(selects.begin(), selects.end());
    if (std::getenv("PROBE"))
        for (double t : selects) std::printf("select %.1f ms\n", t * 1e3);
    bench::Result(11, "History select 5 MB event",
                  bench::Fmt("%.1f ms worst of 7", worstSelect * 1e3),
                  bench::Fmt("%.1f ms reading 5 MB back", readBack * 1e3), worstSelect / 0.1,
                  "first screen within 100 ms", showsEvent && worstSelect <= 0.1);

    // (12) Find: the text only the event's last line holds, from its start.
    const std::string needle = event.substr(event.size() - 24);
    auto* find = pane->findChild<QLineEdit*>(QStringLiteral("inspectorFind"));
    if (!find) {
        std::fprintf(stderr, "no Find field\n");
        return 2;
    }
    find->setText(QString::fromStdString(needle));
    auto* result = pane->findChild<QLabel*>(QStringLiteral("inspectorFindResult"));
    std::vector<double> finds;
    bool found = true;
    for (int i = 0; i < 7; ++i) {
        // Showing it afresh starts the search over at the top.
        pane->Table()->setCurrentIndex(model->index(0, 0));
        pane->Table()->setCurrentIndex(model->index(smartRows[0], 0));
        QCoreApplication::processEvents();
        finds.push_back(bench::TimeIt([&] {
            pane->FindNext();
            raw->viewport()->repaint();
            QCoreApplication::processEvents();
        }));
        found = found && result &&
                result->text() == QStringLiteral("At byte %1").arg(event.size() - needle.size());
    }
    const double search = bench::Median([&] {
        std::vector<double> v;
        v.reserve(7);
        for (int i = 0; i < 7; ++i)
            v.push_back(bench::TimeIt([&] {
                volatile auto at =
                    std::search(event.begin(), event.end(), needle.begin(), needle.end()) -
                    event.begin();
                (void)at;
            }));
        return v;
    }());
    const double worstFind = *std::max_element(finds.begin(), finds.end());
    bench::Result(12, "History Find in 5 MB event",
                  bench::Fmt("%.1f ms worst of 7", worstFind * 1e3),
                  bench::Fmt("%.1f ms std::search", search * 1e3), worstFind / 0.2,
                  "at most 200 ms", found && worstFind <= 0.2);

    dlg.reset();
    server.Stop();
    return 0;
}
