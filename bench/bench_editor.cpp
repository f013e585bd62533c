// Typing in a 1 MB request: a key pressed in the middle of a request pane that holds a 1 MB
// request (an XML body with a Base64 picture in 76-column lines), with the colours and the
// check line attached, timed from the key event to the pane's repaint. Anchor: the same key in
// a bare pane with the same text.
#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>

#include <random>

#include "BenchCommon.h"
#include "app/PaneText.h"
#include "app/RequestPaneTools.h"

namespace {

constexpr int kKeys = 40;
constexpr double kTargetMs = 16;

std::string OneMegabyteRequest(std::size_t column) {
    std::mt19937 rng(15);
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config version=\"1.0\">\r\n"
        "<!-- a picture -->\r\n<picture type=\"jpeg\"><![CDATA[";
    for (std::size_t i = 0; body.size() < 1000 * 1000; ++i) {
        if (column && i % column == 0) body += "\r\n";
        body += kAlphabet[rng() % 64];
    }
    body += "]]></picture>\r\n</config>\r\n";
    return "POST /SetPicture HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Median milliseconds of one key press in the middle of the pane, repaint included.
double KeyMs(QPlainTextEdit* pane) {
    std::vector<double> times;
    QTextCursor cursor(pane->document()->findBlockByNumber(pane->document()->blockCount() / 2));
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 10);
    pane->setTextCursor(cursor);
    pane->ensureCursorVisible();
    QApplication::processEvents();
    for (int i = 0; i < kKeys; ++i) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("A"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("A"));
        times.push_back(bench::TimeIt([&] {
                            QApplication::sendEvent(pane, &press);
                            QApplication::sendEvent(pane, &release);
                            pane->viewport()->repaint();
                        }) *
                        1000);
        QApplication::processEvents();
    }
    return bench::Median(times);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1000, 800);
    auto* edited = new QPlainTextEdit(&window);
    auto* bare = new QPlainTextEdit(&window);
    edited->setGeometry(0, 0, 500, 800);
    bare->setGeometry(500, 0, 500, 800);
    CRequestPaneTools tools(edited, QStringLiteral("request"), &window);
    window.show();

    for (std::size_t column : {std::size_t(76), std::size_t(0)}) {
        const std::string request = OneMegabyteRequest(column);
        SetPaneBytes(edited, request);
        SetPaneBytes(bare, request);
        QApplication::processEvents();
        const double ms = KeyMs(edited);
        const double anchor = KeyMs(bare);
        const std::string what = column ? "76-column Base64" : "one-line Base64";
        if (column) {
            bench::Result(14, "Keystroke, 1 MB request", bench::Fmt("%.2f ms", ms),
                          bench::Fmt("%.2f ms without colours", anchor), ms / anchor,
                          "<= 16 ms a key", ms <= kTargetMs);
        } else {
            // A picture on one line makes one huge block: shown for what it costs, no target.
            std::printf("   %s: %.2f ms a key, %.2f ms without colours\n", what.c_str(), ms,
                        anchor);
        }
        // The check that follows a pause in typing, once.
        tools.CheckNow();
        const double checkMs = bench::TimeIt([&] { tools.CheckNow(); }) * 1000;
        std::printf("   %s: check line %.2f ms after a pause\n", what.c_str(), checkMs);
    }
    return 0;
}
