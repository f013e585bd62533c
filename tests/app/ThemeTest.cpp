// The themes: syntax colours that read on a light and a dark pane, View -> Theme switching the
// whole application, and the choice kept for the next run.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QTextBlock>
#include <QTextLayout>

#include "WindowFixture.h"
#include "app/RequestPaneTools.h"
#include "app/SettingsStore.h"
#include "app/Theme.h"

namespace {
QString Q(const char* text) { return QString::fromUtf8(text); }

// Every kind the highlighter colours: request line, header, tag, attribute, value, comment,
// declaration, CDATA and a long Base64 run.
const char* const kEveryKind =
    "POST /SetConfig HTTP/1.1\r\nHost: a\r\n\r\n<?xml version=\"1.0\"?>\n<!DOCTYPE c>\n"
    "<config id='1'><!-- note --><![CDATA[ x ]]>\n"
    "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB\n</config>";

// The distinct foregrounds the pane's text is drawn in.
QList<QColor> Colours(const QPlainTextEdit& pane) {
    QList<QColor> colours;
    for (QTextBlock b = pane.document()->begin(); b.isValid(); b = b.next())
        for (const QTextLayout::FormatRange& r : b.layout()->formats())
            if (!colours.contains(r.format.foreground().color()))
                colours << r.format.foreground().color();
    return colours;
}

QColor TagColour(const QPlainTextEdit& pane) {
    const QTextBlock block = pane.document()->findBlockByNumber(6);  // <config ...>
    for (const QTextLayout::FormatRange& r : block.layout()->formats())
        if (r.start == 0) return r.format.foreground().color();
    return {};
}

// Theme switches change the whole application; each test leaves it as it found it.
// Widgets take a new application palette from posted events.
bool PaneTakes(const QPlainTextEdit& pane, const QPalette& palette) {
    return QTest::qWaitFor(
        [&] { return pane.palette().color(QPalette::Base) == palette.color(QPalette::Base); });
}

class ThemeWindow : public WindowTest {
protected:
    void SetUp() override {
        m_style = QApplication::style()->name();
        m_palette = QApplication::palette();
        // Not Fusion, which Light and Dark bring: a change of style shows.
        QApplication::setStyle(Q("Windows"));
    }
    void TearDown() override {
        QApplication::setStyle(m_style);
        QApplication::setPalette(m_palette);
    }

private:
    QString m_style;
    QPalette m_palette;
};
}  // namespace

TEST_F(ThemeWindow, SyntaxColoursReadOnLightAndDark) {
    EXPECT_DOUBLE_EQ(ContrastRatio(Qt::black, Qt::white), 21.0);
    QPlainTextEdit pane;
    QWidget host;
    CRequestPaneTools tools(&pane, Q("request"), &host);
    SetPaneBytes(&pane, kEveryKind);
    CThemeSwitch themes(nullptr, false);
    QList<QColor> before;
    for (Theme theme : {Theme::Light, Theme::Dark, Theme::Light}) {
        themes.Apply(theme);
        ASSERT_TRUE(PaneTakes(pane, QApplication::palette())) << ThemeKey(theme).toStdString();
        const QColor base = pane.palette().color(QPalette::Base);
        EXPECT_EQ(IsLight(base), theme == Theme::Light);
        const QList<QColor> colours = Colours(pane);
        EXPECT_GE(colours.size(), 8) << ThemeKey(theme).toStdString();
        for (const QColor& c : colours)
            EXPECT_GE(ContrastRatio(c, base), 3.0)
                << ThemeKey(theme).toStdString() << " " << c.name().toStdString() << " on "
                << base.name().toStdString();
        // Switching colours the pane again, and back.
        if (!before.isEmpty()) {
            EXPECT_NE(colours, before) << ThemeKey(theme).toStdString();
        }
        before = colours;
    }
    // A background of neither kind still gets readable colours.
    for (const QColor& background : {QColor(0x77, 0x77, 0x77), QColor(0x00, 0x00, 0x80)})
        EXPECT_GE(ContrastRatio(ReadableOn(QColor(0x80, 0x80, 0x80), background), background), 3.0)
            << background.name().toStdString();
}

TEST_F(ThemeWindow, ViewThemeSwitchesAndIsRememberedForTheNextRun) {
    const QString file = QString::fromStdString(dir / "settings.conf");
    const QString startStyle = QApplication::style()->name();
    const QPalette startPalette = QApplication::palette();
    Open();
    SetPaneBytes(Pane("requestEdit"), kEveryKind);
    const QColor startTag = TagColour(*Pane("requestEdit"));
    auto* menu = dlg->findChild<QMenu*>(Q("themeMenu"));
    ASSERT_NE(menu, nullptr);
    auto action = [this](const char* name) { return dlg->findChild<QAction*>(Q(name)); };
    CSettingsStore store(file);
    CThemeSwitch themes(&store, false);
    themes.Bind(menu);
    QStringList captions;
    for (QAction* a : menu->actions()) {
        captions << a->text();
        EXPECT_TRUE(a->isCheckable());
        EXPECT_EQ(a->isChecked(), a->text() == Q("System"));
    }
    EXPECT_EQ(captions, (QStringList{Q("System"), Q("Light"), Q("Dark")}));

    action("themeDarkAction")->trigger();
    EXPECT_EQ(QApplication::style()->name().toLower(), Q("fusion"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), DarkPalette().color(QPalette::Base));
    ASSERT_TRUE(PaneTakes(*Pane("requestEdit"), DarkPalette()));
    EXPECT_NE(TagColour(*Pane("requestEdit")), startTag);
    EXPECT_TRUE(action("themeDarkAction")->isChecked());
    EXPECT_FALSE(action("themeSystemAction")->isChecked());
    action("themeLightAction")->trigger();
    EXPECT_TRUE(PaneTakes(*Pane("requestEdit"), LightPalette()));
    action("themeDarkAction")->trigger();
    store.Sync();
    {
        // The next run reads the file afresh.
        CSettingsStore next(file);
        EXPECT_EQ(CThemeSwitch(&next, false).Remembered(), Theme::Dark);
    }

    action("themeSystemAction")->trigger();
    EXPECT_EQ(QApplication::style()->name(), startStyle);
    EXPECT_EQ(startStyle.toLower(), Q("windows"));
    EXPECT_EQ(QApplication::palette(), startPalette);
    ASSERT_TRUE(PaneTakes(*Pane("requestEdit"), startPalette));
    EXPECT_EQ(TagColour(*Pane("requestEdit")), startTag);
    EXPECT_EQ(themes.Remembered(), Theme::System);
    store.SetValue(Q("window/theme"), Q("purple"));
    EXPECT_EQ(themes.Remembered(), Theme::System);
}

TEST_F(ThemeWindow, AStyleFromTheCommandLineIsKept) {
    CThemeSwitch themes(nullptr, true);
    themes.Apply(Theme::Dark);
    EXPECT_EQ(QApplication::style()->name().toLower(), Q("windows"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), DarkPalette().color(QPalette::Base));
}
