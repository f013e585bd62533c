// The real "Save request as interface" form, answered from inside its own event loop.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/UiSeam.h"
#include "catalogue/Catalogue.h"
#include "catalogue/InterfaceSave.h"

namespace {

// Returns the first child of type W whose accessible name matches exactly, or nullptr; the form's
// fields are found this way rather than by object name.
template <class W>
W* Named(QWidget* dialog, const char* accessible) {
    for (W* w : dialog->findChildren<W*>())
        if (w->accessibleName() == QString::fromUtf8(accessible)) return w;
    return nullptr;
}

// Every line of the text lies inside the label: none wider, none below it.
bool ShownWhole(const QLabel* label) {
    const QRect room = label->contentsRect();
    // Measured at the label's width with a height of 100000, so wrapping is never cut short by the
    // height limit. A run with no break point comes out wider than the room.
    const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100000),
                                                           Qt::TextWordWrap, label->text());
    // A hidden label never counts as shown, however well its text would fit.
    return label->isVisible() && needed.width() <= room.width() && needed.height() <= room.height();
}

TEST(InterfaceSaveForm, ARefusalIsShownWhole) {
    const std::string folder = "/home/operator/" + std::string(90, 'd') + "/protocol_short/M";
    const struct {
        const char* name;
        std::string refusal;
    } rows[] = {
        {"name too long",
         InterfaceSaveMessage(
             ComposeInterfaceFile("/data", kLinkShort, {"M", std::string(251, 'a'), "", false})
                 .error())},
        {"a long path", "The folder " + folder +
                            " is a symbolic link: an interface is saved only in a real folder of "
                            "the data folder."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(row.refusal.empty());
        // With no refusal there is nothing to show, so the form is not opened.
        if (row.refusal.empty()) continue;
        InterfaceSaveForm form;
        form.modules << QStringLiteral("M");
        form.module = QStringLiteral("M");
        form.describe = [&](const InterfaceSaveAnswer& answer) {
            // An empty name previews x as acceptable; the typed a turns the preview into the
            // refusal under test.
            if (answer.name.isEmpty()) return InterfaceSaveForm::Preview{QStringLiteral("x"), true};
            return InterfaceSaveForm::Preview{QString::fromStdString(row.refusal), false};
        };
        bool whole = false;
        QString shown;
        // AskInterfaceSave blocks in the dialog's own event loop, so the answer is queued to run
        // once that loop is turning.
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog) return;  // nothing to answer: the test fails below on a hang
            QLineEdit* name = Named<QLineEdit>(dialog, "Interface name");
            QLabel* preview = Named<QLabel>(dialog, "File name");
            if (name && preview) {
                QTest::keyClicks(name, QStringLiteral("a"));
                // The label may need layout passes before it fits, so this waits up to 2000 ms.
                whole = QTest::qWaitFor([&] { return ShownWhole(preview); }, 2000);
                shown = preview->text();
            }
            // Closing the dialog acts as a cancel, which is why no answer is expected below.
            dialog->close();
        });
        CQtUiSeam seam;
        EXPECT_FALSE(seam.AskInterfaceSave(nullptr, form).has_value());
        // Only the places where it may wrap are added.
        EXPECT_EQ(shown.remove(QChar(0x200B)).toStdString(), row.refusal);
        EXPECT_TRUE(whole);
    }
}

}  // namespace
