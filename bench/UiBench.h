#pragma once
// What the window's benchmarks share: a seam that records boxes and cancels every file choice,
// a watch of the UI thread's timer ticks, and a 5 MB one-line smart event.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "app/CZarn_DidUvozDlg.h"
#include "app/UiSeam.h"
#include "devicesim/LongPortServer.h"
#include "devicesim/SmartEventBuilder.h"

namespace bench {

class QuietSeam : public IUiSeam {
public:
    void ShowMessage(QWidget*, const QString& text) override {
        messages.push_back(text.toStdString());
    }
    QString ChooseXmlFile(QWidget*) override { return {}; }
    QString ChooseSaveFile(QWidget*, const QString&) override { return {}; }
    bool OpenFolder(const QString&) override { return true; }
    QString ChooseCaFile(QWidget*) override { return {}; }
    std::vector<std::string> messages;
};

// Ticks of a UI-thread timer every intervalMs against clock; worstLate is how much later than
// its interval the latest tick came.
class TickWatch {
public:
    TickWatch(const QElapsedTimer& clock, int intervalMs)
        : m_clock(clock), m_intervalMs(intervalMs) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            if (m_lastTick >= 0) worstLate = std::max(worstLate, now - m_lastTick - m_intervalMs);
            m_lastTick = now;
            ++ticks;
        });
    }
    void Start() { m_timer.start(); }
    void Stop() { m_timer.stop(); }

    qint64 worstLate = 0;
    qint64 ticks = 0;

private:
    const QElapsedTimer& m_clock;
    int m_intervalMs;
    qint64 m_lastTick = -1;
    QTimer m_timer;
};

// About 5 MB: five 750 kB pictures in one-line Base64, from a seeded generator.
inline std::string FiveMegabyteEvent(unsigned seed) {
    std::mt19937 rng(seed);
    auto picture = [&] {
        std::string s(750 * 1000, '\0');
        for (auto& c : s) c = static_cast<char>(rng());
        return s;
    };
    devsim::SmartEventSpec ev;
    ev.sourcePicture = picture();
    for (int t = 0; t < 4; ++t) ev.targets.push_back({picture(), std::string("string")});
    ev.wrapColumn = 0;
    ev.minMessageSize = 5 * 1000 * 1000;
    return devsim::BuildSmartEventMessage(ev);
}

// The real window, shown, pointed at server's long port on loopback, its data folder dir.
inline std::unique_ptr<CZarn_DidUvozDlg> OpenOnLongPort(const devsim::CLongPortServer& server,
                                                        const TempDir& dir, IUiSeam& seam) {
    AppSettings settings;
    settings.ip = QStringLiteral("127.0.0.1");
    settings.longPort = QString::number(server.Port());
    settings.dataDir = QString::fromStdString(dir.path());
    auto dlg = std::make_unique<CZarn_DidUvozDlg>(settings, &seam);
    dlg->show();
    return dlg;
}

}  // namespace bench
