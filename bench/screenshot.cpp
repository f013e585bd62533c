// Draws docs/screenshot.png: the real window on the offscreen platform against the simulator's long
// port on 127.0.0.1, subscribed, with a pushed alarm and a smart event whose pictures the inspector
// shows. Run by scripts/screenshot; not a test and not a benchmark.
// Usage: screenshot [--theme system|light|dark] [out.png]
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>
#include <string>

#include "UiBench.h"
#include "app/HistoryModel.h"
#include "app/HistoryPane.h"
#include "app/Theme.h"
#include "devicesim/SamplePicture.h"

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "screenshot: %s\n", what);
    return 1;
}

bool ChooseModule(CZarn_DidUvozDlg& dlg, const QString& text) {
    auto* combo = dlg.findChild<QComboBox*>(QStringLiteral("moduleCombo"));
    const int index = combo ? combo->findText(text) : -1;
    if (index < 0) return false;
    combo->setCurrentIndex(index);
    emit combo->activated(index);
    return true;
}

// A click on the row, as a user would: the request pane then shows its request.
bool ClickInterface(CZarn_DidUvozDlg& dlg, const QString& text) {
    auto* list = dlg.findChild<QTreeWidget*>(QStringLiteral("interfaceList"));
    if (!list) return false;
    const auto found = list->findItems(text, Qt::MatchExactly);
    if (found.isEmpty()) return false;
    list->scrollToItem(found.first());
    const QRect r = list->visualItemRect(found.first());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    return true;
}

bool ClickButton(CZarn_DidUvozDlg& dlg, const char* name) {
    auto* button = dlg.findChild<QPushButton*>(QString::fromLatin1(name));
    if (!button) return false;
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, 4));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::string out = "screenshot.png";
    Theme theme = Theme::System;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--theme" && i + 1 < argc) {
            const auto chosen = ThemeFromKey(QString::fromUtf8(argv[++i]));
            if (!chosen) return Fail("--theme takes system, light or dark");
            theme = *chosen;
        } else {
            out = arg;
        }
    }
    CThemeSwitch(nullptr, false).Apply(theme);

    devsim::CLongPortServer server;
    if (!server.Start(0)) return Fail("the simulator's long port did not start on 127.0.0.1");
    bench::TempDir dir;
    // The shipped samples lie beside this program in the build; the log and pictures stay in dir.
    const std::filesystem::path here = QCoreApplication::applicationDirPath().toStdString();
    std::error_code ec;
    for (const char* tree : {"protocol_short", "protocol_long"})
        std::filesystem::copy(here / tree, std::filesystem::path(dir.path()) / tree,
                              std::filesystem::copy_options::recursive, ec);
    if (ec) return Fail("the sample interface trees are not beside the program");

    bench::QuietSeam seam;
    auto dlg = bench::OpenOnLongPort(server, dir, seam);
    dlg->resize(1400, 900);
    auto* pane = dlg->findChild<CHistoryPane*>(QStringLiteral("historyPane"));
    if (!pane) return Fail("the window has no history pane");
    CHistoryModel* model = pane->Model();
    auto rowsAtLeast = [&](int n) {
        return QTest::qWaitFor([&] { return model->rowCount() >= n; }, 10000);
    };

    // The order a user follows: the set-subscription first, so the alarm one carries the address
    // the device returned.
    if (!ChooseModule(*dlg, QStringLiteral("Subscribe"))) return Fail("no module Subscribe");
    if (!ClickInterface(*dlg, QStringLiteral("SUBSCRIBE_SetSubscribe_test")) ||
        !ClickButton(*dlg, "longSendButton") || !rowsAtLeast(2))
        return Fail("no reply to SUBSCRIBE_SetSubscribe_test");
    if (!ClickInterface(*dlg, QStringLiteral("SUBSCRIBE_AlarmStatus_test")) ||
        !ClickButton(*dlg, "longSendButton") || !rowsAtLeast(4))
        return Fail("no reply to SUBSCRIBE_AlarmStatus_test");
    const int beforeAlarm = model->rowCount();
    if (!server.Push(devsim::BuildAlarmMessage(1)) || !rowsAtLeast(beforeAlarm + 1))
        return Fail("the pushed alarm did not arrive");

    devsim::SmartEventSpec ev;
    ev.smartType = "Face";
    ev.sourcePicture = devsim::MakeJpeg(320, 240, 3);
    ev.targets = {{devsim::MakeJpeg(96, 96, 11)}, {devsim::MakeJpeg(96, 96, 12)}};
    ev.wrapColumn = 76;
    ev.minMessageSize = 20481;  // a smart event by its size, as the simulator sends them
    if (!server.Push(devsim::BuildSmartEventMessage(ev))) return Fail("the smart event failed");
    int smartRow = -1;
    auto pictured = [&] {
        for (int r = 0; r < model->rowCount() && smartRow < 0; ++r)
            if (model->index(r, CHistoryModel::KindColumn).data().toString().startsWith("smart"))
                smartRow = r;
        return smartRow >= 0 &&
               model->index(smartRow, CHistoryModel::PicturesColumn).data().toInt() == 3;
    };
    if (!QTest::qWaitFor(pictured, 10000)) return Fail("the smart event's pictures were not saved");

    pane->Table()->setCurrentIndex(model->index(smartRow, 0));
    auto* pictures = dlg->findChild<QListWidget*>(QStringLiteral("inspectorPictures"));
    if (!pictures || !QTest::qWaitFor([&] { return pictures->count() == 3; }, 10000))
        return Fail("the inspector shows no pictures");
    auto* tabs = dlg->findChild<QTabWidget*>(QStringLiteral("messageInspector"));
    for (int i = 0; tabs && i < tabs->count(); ++i)
        if (tabs->tabText(i) == QStringLiteral("Pictures")) tabs->setCurrentIndex(i);
    // Room for the pictures side by side: the inspector wider, the history taller.
    if (auto* split = dlg->findChild<QSplitter*>(QStringLiteral("historySplitter")))
        split->setSizes({720, 680});
    if (auto* split = dlg->findChild<QSplitter*>(QStringLiteral("mainSplitter")))
        split->setSizes({480, 340});
    // The status bar counts on its own timer; waiting for its count keeps the picture consistent.
    auto* received = dlg->findChild<QLabel*>(QStringLiteral("receivedLabel"));
    if (received)
        (void)QTest::qWaitFor(
            [&] { return received->text().contains(QStringLiteral("3 pictures saved")); }, 5000);
    QApplication::processEvents();

    if (!dlg->grab().save(QString::fromStdString(out), "PNG")) return Fail("cannot write the PNG");
    std::printf("screenshot: %s\n", out.c_str());
    dlg.reset();
    server.Stop();
    return 0;
}
