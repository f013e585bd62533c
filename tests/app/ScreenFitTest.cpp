// The window on small and scaled screens. Each case runs this test binary again on an offscreen
// screen of that size and scale (the platform takes both only at start); there the window must
// open within the free area, shrink to a minimum that fits it, and keep its fields readable.
#include <QAccessible>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QProcess>
#include <QScreen>
#include <QSplitter>

#include "WindowFixture.h"
#include "app/WindowFit.h"

namespace {

QString Q(const char* text) { return QString::fromUtf8(text); }

const char* const kChildVariable = "DIDUVOZ_SCREEN_CHILD";

TEST(ScreenFit, FirstWindowAndItsMinimumFitEachScreen) {
    const struct {
        const char* name;
        int width;
        int height;
        const char* scale;
    } cases[] = {
        {"1280x720", 1280, 720, "1"},
        {"1280x800", 1280, 800, "1"},
        {"1920x1080 at scale 2", 1920, 1080, "2"},
        {"1366x768 at scale 1.25", 1366, 768, "1.25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        const QString config = QString::fromStdString(dir / "screen.json");
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("{\"screens\": [{\"name\": \"s\", \"x\": 0, \"y\": 0, "
                                  "\"width\": %1, \"height\": %2, \"logicalDpi\": 96, "
                                  "\"logicalBaseDpi\": 96, \"dpr\": 1.0}]}")
                       .arg(c.width)
                       .arg(c.height)
                       .toUtf8());
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(Q("QT_QPA_PLATFORM"), Q("offscreen:configfile=") + config);
        env.insert(Q("QT_SCALE_FACTOR"), Q(c.scale));
        env.insert(Q(kChildVariable), Q("1"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {Q("--gtest_filter=ScreenFitChild.*"), Q("--gtest_brief=1")});
        ASSERT_TRUE(child.waitForFinished(120000));
        const std::string out = child.readAll().toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out;
        EXPECT_EQ(child.exitCode(), 0) << out;
        EXPECT_NE(out.find("1 test"), std::string::npos) << out;
    }
}

// Run by the test above on each screen; skipped on its own.
class ScreenFitChild : public WindowTest {};

TEST_F(ScreenFitChild, WindowFitsThisScreen) {
    if (qEnvironmentVariableIsEmpty(kChildVariable)) GTEST_SKIP() << "run by ScreenFit";
    Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    const QRect area = dlg->screen()->availableGeometry();
    std::cout << "screen " << area.width() << "x" << area.height() << ", window " << dlg->width()
              << "x" << dlg->height() << ", minimum " << dlg->minimumSizeHint().width() << "x"
              << dlg->minimumSizeHint().height() << "\n";
    EXPECT_TRUE(area.contains(dlg->frameGeometry()));
    const QSize minimum = dlg->minimumSizeHint().expandedTo(dlg->minimumSize());
    EXPECT_LE(minimum.width() + kFrameAllowance.width(), area.width());
    EXPECT_LE(minimum.height() + kFrameAllowance.height(), area.height());

    // The inspector shows a message, not a glimpse of it: ten lines from 800 pixels up.
    auto* raw = Find<QWidget>("inspectorRaw");
    const int lines = raw->height() / raw->fontMetrics().lineSpacing();
    std::cout << "inspector " << lines << " lines\n";
    if (area.height() >= 750) {
        EXPECT_GE(lines, 10);
    }

    // At its smallest the fields still show their text whole, the password its dots too.
    dlg->resize(minimum);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->size() == minimum; }));
    Find<QPushButton>("changeIdentityButton")->click();
    Find<QPushButton>("changePortButton")->click();
    for (const char* name :
         {"ipEdit", "userEdit", "passwordEdit", "longPortEdit", "shortPortEdit"}) {
        QLineEdit* edit = Edit(name);
        const QString shown = edit->displayText();
        ASSERT_FALSE(shown.isEmpty()) << name;
        // Its width less what it draws around its text: its size hint is 17 "x" wide plus that.
        const int chrome =
            edit->sizeHint().width() - 17 * edit->fontMetrics().horizontalAdvance(QLatin1Char('x'));
        const int room = edit->width() - chrome;
        EXPECT_LE(edit->fontMetrics().horizontalAdvance(shown), room) << name;
    }
}

// A check line far longer than its column wraps in it: no column grows and the window's minimum
// stays as it was.
TEST_F(WindowTest, LongCheckMessageNeverWidensTheColumns) {
    Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    const char* const labels[] = {"requestCheckLabel", "pairRequestCheckLabel"};
    auto widths = [&] {
        std::vector<int> w;
        for (const char* name : {"interfaceList", "requestEdit", "pairRequestEdit"})
            w.push_back(Find<QWidget>(name)->width());
        return w;
    };
    const std::vector<int> before = widths();
    const QSize minimum = dlg->minimumSizeHint();
    QString message;
    for (int i = 0; i < 40; ++i) message += QStringLiteral("credentials changed since %1; ").arg(i);
    message += QString(300, QLatin1Char('x'));  // and one word longer than any column
    for (const char* name : labels) Find<QLabel>(name)->setText(message);
    dlg->layout()->activate();
    EXPECT_EQ(widths(), before);
    EXPECT_EQ(dlg->minimumSizeHint().width(), minimum.width());
    for (const char* name : labels) {
        QLabel* label = Find<QLabel>(name);
        EXPECT_TRUE(label->wordWrap()) << name;
        EXPECT_LE(label->width(),
                  Find<QWidget>("pairRequestEdit")->width() + Find<QWidget>("requestEdit")->width())
            << name;
    }
}

// A window remembered from another run: kept where it fits, else shrunk and brought back.
TEST(ScreenFit, ARememberedWindowIsFittedToThisScreen) {
    const QRect area(0, 30, 1280, 690);  // a panel above
    const QSize minimum(600, 400);
    const struct {
        const char* name;
        QRect remembered;
        QRect expected;
    } cases[] = {
        {"fits", {100, 100, 800, 500}, {100, 100, 800, 500}},
        {"larger than the screen", {0, 30, 2560, 1600}, {0, 30, 1264, 642}},
        {"off to the right", {3000, 100, 800, 500}, {232, 101, 800, 500}},
        {"above the free area", {100, 0, 800, 500}, {232, 101, 800, 500}},
        {"frame off the bottom", {100, 200, 800, 500}, {232, 101, 800, 500}},
        {"smaller than the minimum grows to it", {10, 40, 300, 200}, {10, 40, 600, 400}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FittedWindowGeometry(c.remembered, minimum, area), c.expected) << c.name;
}

}  // namespace
