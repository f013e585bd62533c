// UI stall (5): the real window, shown offscreen, connected to the simulator's long port, which
// pushes one 5 MB smart event with one-line Base64 per second. A timer on the UI thread records
// its latest tick. Anchor: the same message set whole into the response pane.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "BenchCommon.h"
#include "UiBench.h"
#include "app/CZarn_DidUvozDlg.h"
#include "app/UiSeam.h"
#include "devicesim/LongPortServer.h"
#include "devicesim/SmartEventBuilder.h"

namespace {

constexpr int kTickMs = 10;

std::size_t CountPictures(const std::string& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(dir + "/pic", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        n += it->is_regular_file();
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int seconds = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
    QApplication app(argc, argv);

    const std::string event = bench::FiveMegabyteEvent(9);
    devsim::CLongPortServer server;
    if (!server.Start(0)) {
        std::fprintf(stderr, "simulator did not start\n");
        return 2;
    }
    bench::TempDir dir;
    bench::QuietSeam seam;
    auto dlg = bench::OpenOnLongPort(server, dir, seam);
    auto* pane = dlg->findChild<QPlainTextEdit*>(QStringLiteral("responseEdit"));
    dlg->OnLongSend();  // connects; the request pane is empty, so nothing else is written
    if (!pane || !server.WaitForClient(5000)) {
        std::fprintf(stderr, "the window did not connect\n");
        return 2;
    }

    QElapsedTimer clock;
    bench::TickWatch ticker(clock, kTickMs);

    std::atomic<int> pushed{0};
    std::thread pusher([&] {
        const auto start = bench::Clock::now();
        for (int i = 0; i < seconds; ++i) {
            std::this_thread::sleep_until(start + std::chrono::seconds(i));
            if (!server.Push(event)) break;
            ++pushed;
        }
    });

    const std::size_t expectedPictures = 5u * static_cast<std::size_t>(seconds);
    QTimer finish;
    finish.setInterval(100);
    QElapsedTimer overall;
    overall.start();
    QObject::connect(&finish, &QTimer::timeout, [&] {
        // Done once every event's pictures are written, or well past the pushes' end.
        if (overall.elapsed() > (seconds + 1) * 1000 &&
            (CountPictures(dir.path()) >= expectedPictures ||
             overall.elapsed() > (seconds + 30) * 1000))
            app.quit();
    });
    clock.start();
    ticker.Start();
    finish.start();
    app.exec();
    ticker.Stop();
    pusher.join();
    const std::size_t pictures = CountPictures(dir.path());
    const std::string shown = pane->toPlainText().toStdString();
    const bool shortened = shown.find("bytes not shown") != std::string::npos;

    // Anchor: the whole message set into the same pane at once.
    const QString whole = QString::fromLatin1(event.data(), static_cast<qsizetype>(event.size()));
    const double anchor = bench::TimeIt([&] {
        pane->setPlainText(whole);
        QCoreApplication::processEvents();
    });
    dlg.reset();
    server.Stop();

    std::printf(
        "%d s, %d events of %.2f MB pushed, %zu of %zu pictures written, %lld ticks, pane shows "
        "%zu characters%s\n",
        seconds, pushed.load(), event.size() / 1e6, pictures, expectedPictures,
        static_cast<long long>(ticker.ticks), shown.size(),
        shortened ? " (Base64 runs shortened)" : "");
    const bool ok =
        pushed.load() == seconds && pictures == expectedPictures && seam.messages.empty();
    bench::Result(5, "UI stall, 5 MB event/s",
                  bench::Fmt("%.0f ms worst late tick", static_cast<double>(ticker.worstLate)),
                  bench::Fmt("%.0f ms setPlainText whole", anchor * 1e3),
                  ticker.worstLate / (anchor * 1e3), "no tick later than 100 ms",
                  ok && ticker.worstLate <= 100);
    return 0;
}
