/*
 * Sizes and places the main window. fitWindow is pure arithmetic on a snapshot of the window.
 * apply takes that snapshot from the live window, runs fitWindow, and writes back the minimum
 * size, the client size and the frame position. The two entry points differ only in the client
 * size they ask for: a new window asks for a 1366 x 768 frame, and a window that changed screen
 * asks for its current frame.
 */
#include "window_fit.h"

#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace recovery {

namespace {

constexpr int kWindowWidth = 1366;
constexpr int kWindowHeight = 768;

// Bounds v to [low, high]; a range that is empty (high below low) yields low.
int bounded(int v, int low, int high)
{
    // std::clamp must not be given a high below low, so that case is settled first. For example, a
    // frame wider than the screen gives an xmax left of the screen's left edge.
    return high <= low ? low : std::clamp(v, low, high);
}

void apply(QWindow* window, QSize wanted)
{
    WindowFitInput input;
    const QMargins margins = window->frameMargins();
    input.frameWidth = margins.left() + margins.right();
    input.frameHeight = margins.top() + margins.bottom();
    input.minimum = window->minimumSize();
    input.wanted = wanted;
    if (QScreen* screen = window->screen())
        input.available = screen->availableGeometry();
    input.frameTopLeft = window->framePosition();
    const WindowFit fit = fitWindow(input);
    if (fit.minimum != input.minimum)
        window->setMinimumSize(fit.minimum);
    window->resize(fit.size);
    if (fit.framePosition)
        window->setFramePosition(*fit.framePosition);
}

}  // namespace

// Example: the available area is 1280 x 720 at (0,0), the frame margins total 16 x 39, and the
// wanted size is 1350 x 729. Then w and h are 1264 and 681, and the size becomes 1264 x 681. xmax
// = 1279 - 1280 + 1 = 0, so the frame moves to x = 0.
WindowFit fitWindow(const WindowFitInput& input)
{
    WindowFit fit;
    fit.minimum = input.minimum;
    fit.size = QSize(std::max(input.wanted.width(), input.minimum.width()),
                     std::max(input.wanted.height(), input.minimum.height()));
    if (!input.available)
        return fit;
    const QRect a = *input.available;
    const int w = a.width() - input.frameWidth;
    const int h = a.height() - input.frameHeight;
    // A frame larger than the screen leaves both sizes as they are; only the position is still
    // clamped.
    if (w >= 0 && h >= 0) {
        if (fit.minimum.width() > w || fit.minimum.height() > h)
            fit.minimum = QSize(std::min(w, fit.minimum.width()), std::min(h, fit.minimum.height()));
        fit.size = QSize(std::min(fit.size.width(), w), std::min(fit.size.height(), h));
    }
    const int frameWidth = fit.size.width() + input.frameWidth;
    const int frameHeight = fit.size.height() + input.frameHeight;
    const int xmax = a.right() - frameWidth + 1;
    const int ymax = a.bottom() - frameHeight + 1;
    fit.framePosition = QPoint(bounded(input.frameTopLeft.x(), a.left(), xmax),
                               bounded(input.frameTopLeft.y(), a.top(), ymax));
    return fit;
}

void fitNewWindow(QWindow* window)
{
    window->create();  // the frame margins are known only once the native window exists
    const QMargins margins = window->frameMargins();
    apply(window, QSize(kWindowWidth - margins.left() - margins.right(),
                        kWindowHeight - margins.top() - margins.bottom()));
}

void refitWindow(QWindow* window)
{
    // Maximized, minimized and full-screen windows keep the size their state gives them.
    if (window->windowStates() != Qt::WindowNoState)
        return;
    const QRect frame = window->frameGeometry();
    window->create();
    const QMargins margins = window->frameMargins();
    apply(window, QSize(frame.width() - margins.left() - margins.right(),
                        frame.height() - margins.top() - margins.bottom()));
}

}  // namespace recovery
