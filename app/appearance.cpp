/*
 * Keeps a copy of the application palette and, while the contrast source reports high contrast,
 * overwrites its main roles with the desktop's system colours in all three colour groups, so the
 * window can read plain foreground, background and highlight colours. The constructor installs an
 * application-wide event filter and subscribes to the source's change notice. Both paths end in
 * refresh(), which compares the new palette and flag with the stored ones and emits changed() only
 * when one of them differs. The destructor hands the source a null callback and removes the
 * filter.
 */
#include "appearance.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>

#include "contrast_source.h"

namespace recovery {

namespace {

// The desktop has no separate table of system colours here: they are the application palette's own
// (which the platform theme fills from the desktop), read from its active group.
struct SystemColours {
    QColor window, windowText, buttonFace, buttonText, highlight, highlightText, hotLight, grayText;
};

// Drops the alpha channel: a translucent colour such as (10, 20, 30, alpha 128) becomes (10, 20,
// 30) fully opaque.
QColor opaque(const QColor& colour)
{
    return QColor(colour.red(), colour.green(), colour.blue());
}

// Every colour comes from the Active group except grey text, which is the Disabled group's window
// text.
SystemColours systemColours(const QPalette& application)
{
    SystemColours c;
    c.window = opaque(application.color(QPalette::Active, QPalette::Window));
    c.windowText = opaque(application.color(QPalette::Active, QPalette::WindowText));
    c.buttonFace = opaque(application.color(QPalette::Active, QPalette::Button));
    c.buttonText = opaque(application.color(QPalette::Active, QPalette::ButtonText));
    c.highlight = opaque(application.color(QPalette::Active, QPalette::Highlight));
    c.highlightText = opaque(application.color(QPalette::Active, QPalette::HighlightedText));
    c.hotLight = opaque(application.color(QPalette::Active, QPalette::Link));
    c.grayText = opaque(application.color(QPalette::Disabled, QPalette::WindowText));
    return c;
}

// The same colours go into the Active, Inactive and Disabled groups, so the look does not change
// when the window loses focus; Base and Text reuse the window colours. The Disabled text is set
// after the loop, so it alone ends up grey instead of the window text colour.
void putSystemColours(QPalette& palette, const SystemColours& c)
{
    const QPalette::ColorGroup groups[] = {QPalette::Active, QPalette::Inactive, QPalette::Disabled};
    for (QPalette::ColorGroup group : groups) {
        palette.setBrush(group, QPalette::Window, QBrush(c.window));
        palette.setBrush(group, QPalette::WindowText, QBrush(c.windowText));
        palette.setBrush(group, QPalette::Base, QBrush(c.window));
        palette.setBrush(group, QPalette::Text, QBrush(c.windowText));
        palette.setBrush(group, QPalette::Button, QBrush(c.buttonFace));
        palette.setBrush(group, QPalette::ButtonText, QBrush(c.buttonText));
        palette.setBrush(group, QPalette::Highlight, QBrush(c.highlight));
        palette.setBrush(group, QPalette::HighlightedText, QBrush(c.highlightText));
        palette.setBrush(group, QPalette::Link, QBrush(c.hotLight));
    }
    palette.setBrush(QPalette::Disabled, QPalette::Text, QBrush(c.grayText));
}

}  // namespace

// Delegates with a null source, which the other constructor replaces with the desktop's.
Appearance::Appearance(QObject* parent) : Appearance(nullptr, parent) {}

Appearance::Appearance(std::unique_ptr<platform::ContrastSource> source, QObject* parent)
    : QObject(parent), m_source(source ? std::move(source) : platform::CreateDesktopContrastSource())
{
    // Filtering the application object is what lets eventFilter see ApplicationPaletteChange.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
    // The desktop's notice stands in for the system's setting-change messages: handled after the
    // event loop has finished the current work, like them.
    m_source->Watch([this] { QTimer::singleShot(0, this, &Appearance::refresh); });
    // Fills the palette and the flag once, before anything can be connected to changed().
    refresh();
}

Appearance::~Appearance()
{
    // Replaces the callback that captures this, before the object goes away.
    m_source->Watch(nullptr);
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

QColor Appearance::foreground() const
{
    return m_systemPalette.color(QPalette::Active, QPalette::WindowText);
}

QColor Appearance::background() const
{
    return m_systemPalette.color(QPalette::Active, QPalette::Window);
}

QColor Appearance::highlight() const
{
    return m_systemPalette.color(QPalette::Active, QPalette::Highlight);
}

QColor Appearance::highlightedText() const
{
    return m_systemPalette.color(QPalette::Active, QPalette::HighlightedText);
}

// Never consumes the event: the base class's answer is returned, so other handlers still receive
// it.
bool Appearance::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ApplicationPaletteChange)
        refresh();
    return QObject::eventFilter(watched, event);
}

void Appearance::refresh()
{
    // Starting from the application palette each time keeps an earlier high-contrast overwrite out
    // of a later normal result.
    QPalette palette = QGuiApplication::palette();
    // Qt 6.4 offers no contrast preference of its own, so a desktop that cannot be asked counts as normal.
    const bool high = m_source->HighContrast().value_or(false);
    if (high)
        putSystemColours(palette, systemColours(palette));
    // Both values are compared because the flag can change while the palette stays equal, for
    // example when the system colours already match the application's.
    if (palette != m_systemPalette || high != m_highContrast) {
        m_systemPalette = palette;
        m_highContrast = high;
        emit changed();
    }
}

}  // namespace recovery
