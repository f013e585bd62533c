#pragma once
// The window's look: System (the style and palette the run started with), Light or Dark (Fusion
// with a palette of its own); colours drawn on a pane follow whichever palette is in force.
#include <QColor>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class CSettingsStore;
class QMenu;
class QWidget;

enum class Theme { System, Light, Dark };

QString ThemeCaption(Theme theme);       // "System", "Light", "Dark"
QString ThemeCaptionShown(Theme theme);  // the caption in the window's language
QString ThemeKey(Theme theme);           // as remembered: "system", "light", "dark"
std::optional<Theme> ThemeFromKey(const QString& key);

// The contrast ratio of two colours, 1 to 21, by the WCAG formula.
double ContrastRatio(const QColor& a, const QColor& b);
// wanted, made lighter or darker (its hue kept) until it reaches ratio against background.
QColor ReadableOn(const QColor& wanted, const QColor& background, double ratio = 3.0);
// Whether text is dark on this background: a light background gets the darker hues.
bool IsLight(const QColor& background);

QPalette DarkPalette();
QPalette LightPalette();

// Calls changed on the widget's palette changes (its own or the application's), and once now.
void FollowPalette(QWidget* widget, std::function<void()> changed);

class CThemeSwitch : public QObject {
    Q_OBJECT
public:
    // Takes the application's style and palette as they are now as the System theme. store:
    // where the choice is kept; null keeps nothing. keepStyle: a style given on the command
    // line, which Light and Dark then keep (only their palettes apply).
    CThemeSwitch(CSettingsStore* store, bool keepStyle, QObject* parent = nullptr);

    Theme Current() const { return m_current; }
    // The remembered theme; System when none or an unknown one is kept.
    Theme Remembered() const;
    // Applies theme to the whole application and remembers it.
    void Apply(Theme theme);
    // Wires the menu's theme actions (those whose data is a theme's key) and checks the current.
    void Bind(QMenu* menu);

signals:
    void Changed(Theme theme);

private:
    CSettingsStore* m_store;
    bool m_keepStyle;
    QString m_startStyle;
    QPalette m_startPalette;
    Theme m_current = Theme::System;
    QPointer<QMenu> m_menu;
};
