// Sizing and placing the main window on its screen. The arithmetic is a pure function so it can be
// checked for every screen shape; applyWindowFit reads the window and its screen and applies it.
//
// All sizes are device-independent pixels; rectangles follow Qt's inclusive convention.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QWindow;

namespace recovery {

struct WindowFitInput {
    QSize wanted;                   // the client size asked for
    QSize minimum;                  // the window's minimum size
    int frameWidth = 0;             // left + right frame margin
    int frameHeight = 0;            // top + bottom frame margin
    std::optional<QRect> available; // the screen's available geometry, when the window has a screen
    QPoint frameTopLeft;            // where the frame is now
};

struct WindowFit {
    QSize size;                          // the client size to resize to
    QSize minimum;                       // the minimum size, lowered when the screen is smaller
    std::optional<QPoint> framePosition; // where to move the frame (only with a screen)
};

WindowFit fitWindow(const WindowFitInput& input);

// The first fit of a new window: 1366 x 768 including the frame, clamped to the screen.
void fitNewWindow(QWindow* window);
// After a change of screen: the current client size, clamped to the new screen. Normal windows only.
void refitWindow(QWindow* window);

}  // namespace recovery
