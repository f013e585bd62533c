/*
 * Works out WCAG contrast between colours and nudges a colour until it reads on a background. It
 * builds the dark and light palettes and switches the application between the System, Light and
 * Dark themes. Theme names pass between captions, translated captions and stored keys through one
 * table of English literals. FollowPalette attaches a follower that reruns a colour callback
 * whenever the widget's or the application's palette changes. CThemeSwitch records the starting
 * style and palette at construction, sets style then palette in Apply, stores the key and checks
 * the matching menu action that Bind wired.
 */
#include "Theme.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <cmath>
#include <memory>

#include "SettingsStore.h"

namespace {
constexpr const char* kThemeKey = "window/theme";
constexpr const char* kFusion = "Fusion";

// Converts an sRGB channel in 0..1 to linear light, as WCAG relative luminance does. For example,
// 0.5 gives ((0.5 + 0.055) / 1.055)^2.4 ≈ 0.214.
double Linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// The weights sum to 1, so white gives 1 and black gives 0.
double Luminance(const QColor& c) {
    const QColor rgb = c.toRgb();
    return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) +
           0.0722 * Linear(rgb.blueF());
}

// Sends changed on the watched widget's palette changes; its own changes while it runs (a
// colour set in answer) are not answered again.
class CPaletteFollower : public QObject {
public:
    // As a child of the widget, the follower and its callback are deleted with the widget.
    CPaletteFollower(QWidget* widget, std::function<void()> changed)
        : QObject(widget), m_changed(std::move(changed)) {
        widget->installEventFilter(this);
    }

protected:
    // setPalette inside m_changed delivers PaletteChange to the widget straight away, which
    // re-enters this filter; m_busy lets that nested event pass unanswered. The event always goes
    // on to the widget, because the base filter returns false.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (!m_busy &&
            (type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange)) {
            m_busy = true;
            m_changed();
            m_busy = false;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_changed;
    bool m_busy = false;
};
}  // namespace

namespace {
// QT_TRANSLATE_NOOP only marks the literal for extraction and returns the English text. Any value
// outside the three cases also reads "System".
const char* ThemeCaptionSource(Theme theme) {
    switch (theme) {
    case Theme::Light: return QT_TRANSLATE_NOOP("Theme", "Light");
    case Theme::Dark: return QT_TRANSLATE_NOOP("Theme", "Dark");
    case Theme::System: break;
    }
    return QT_TRANSLATE_NOOP("Theme", "System");
}
}  // namespace

// The English caption is what keys are built from, so a stored key does not depend on the window's
// language.
QString ThemeCaption(Theme theme) { return QString::fromUtf8(ThemeCaptionSource(theme)); }

QString ThemeCaptionShown(Theme theme) {
    return QCoreApplication::translate("Theme", ThemeCaptionSource(theme));
}

// For example, Light gives "Light" and then "light".
QString ThemeKey(Theme theme) { return ThemeCaption(theme).toLower(); }

// The comparison is exact and case-sensitive, so "Dark" or an empty string gives nullopt.
std::optional<Theme> ThemeFromKey(const QString& key) {
    for (Theme t : {Theme::System, Theme::Light, Theme::Dark})
        if (key == ThemeKey(t)) return t;
    return std::nullopt;
}

// Black against white gives (1 + 0.05) / (0 + 0.05) = 21, and any colour against itself gives 1.
double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A mid-grey 0x808080 has luminance about 0.216, so it counts as light and gets darker hues.
bool IsLight(const QColor& background) { return Luminance(background) > 0.18; }

QColor ReadableOn(const QColor& wanted, const QColor& background, double ratio) {
    // Away from the background's lightness: darker on a light one, lighter on a dark one. At
    // the end of that road the other one is tried (a mid-grey background).
    const bool light = IsLight(background);
    for (bool darker : {light, !light}) {
        QColor c = wanted.toHsl();
        // Lightness moves by 13 and is clamped at 0 or 255. Twenty steps cover 260, so the last
        // check sees the end of the road before the other direction is tried.
        for (int step = 0; step <= 20; ++step) {
            if (ContrastRatio(c, background) >= ratio) return c.toRgb();
            const int l = c.lightness();
            c.setHsl(c.hslHue(), c.hslSaturation(),
                     darker ? std::max(0, l - 13) : std::min(255, l + 13));
        }
    }
    // Reached only when neither direction gives the ratio.
    return light ? QColor(Qt::black) : QColor(Qt::white);
}

// setColor without a group sets every group. The Disabled overrides therefore have to come after
// these calls, or they would be overwritten.
QPalette DarkPalette() {
    QPalette p;
    const QColor window(0x35, 0x35, 0x35), base(0x25, 0x25, 0x25), text(0xe6, 0xe6, 0xe6),
        dimmed(0x80, 0x80, 0x80), highlight(0x2a, 0x82, 0xda);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, QColor(0x4a, 0x44, 0x20));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, dimmed);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::Mid, QColor(0x2c, 0x2c, 0x2c));
    p.setColor(QPalette::Dark, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Link, QColor(0x6c, 0xb4, 0xff));
    p.setColor(QPalette::LinkVisited, QColor(0xb0, 0x90, 0xff));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, dimmed);
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x50, 0x50, 0x50));
    return p;
}

// The temporary style is deleted on return. When Fusion cannot be created, the palette is derived
// from a single light-grey button colour.
QPalette LightPalette() {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QString::fromUtf8(kFusion)));
    return fusion ? fusion->standardPalette() : QPalette(QColor(0xef, 0xef, 0xef));
}

// The callback runs once before the follower exists, so that first run is not guarded by its busy
// flag. No handle is returned, and the follower lives until the widget is deleted.
void FollowPalette(QWidget* widget, std::function<void()> changed) {
    changed();
    new CPaletteFollower(widget, std::move(changed));
}

// Whatever style and palette are in force at this point become the System theme, so this must be
// built before any theme or palette is applied.
CThemeSwitch::CThemeSwitch(CSettingsStore* store, bool keepStyle, QObject* parent)
    : QObject(parent),
      m_store(store),
      m_keepStyle(keepStyle),
      m_startStyle(QApplication::style()->name()),
      m_startPalette(QApplication::palette()) {}

Theme CThemeSwitch::Remembered() const {
    if (!m_store) return Theme::System;
    return ThemeFromKey(m_store->Value(QString::fromUtf8(kThemeKey)).toString())
        .value_or(Theme::System);
}

// System, or a style kept from the command line, returns to the starting style; otherwise Fusion
// is used. The case-insensitive compare avoids recreating a style already in force under a
// differently cased name. The key is stored for System too, and Changed is emitted even when the
// theme does not change.
void CThemeSwitch::Apply(Theme theme) {
    const QString style =
        theme == Theme::System || m_keepStyle ? m_startStyle : QString::fromUtf8(kFusion);
    if (QApplication::style()->name().compare(style, Qt::CaseInsensitive) != 0)
        QApplication::setStyle(style);
    // After the style: a new style brings its own palette.
    QApplication::setPalette(theme == Theme::Dark    ? DarkPalette()
                             : theme == Theme::Light ? LightPalette()
                                                     : m_startPalette);
    m_current = theme;
    if (m_store) m_store->SetValue(QString::fromUtf8(kThemeKey), ThemeKey(theme));
    if (m_menu)
        for (QAction* a : m_menu->actions())
            if (ThemeFromKey(a->data().toString()) == theme) a->setChecked(true);
    emit Changed(theme);
}

// Actions whose data is not a theme key are left alone. m_menu is a QPointer, so once the menu is
// deleted Apply skips the menu.
void CThemeSwitch::Bind(QMenu* menu) {
    if (menu == nullptr) return;
    m_menu = menu;
    for (QAction* a : menu->actions()) {
        const std::optional<Theme> theme = ThemeFromKey(a->data().toString());
        if (!theme) continue;
        a->setChecked(*theme == m_current);
        connect(a, &QAction::triggered, this, [this, t = *theme] { Apply(t); });
    }
}
