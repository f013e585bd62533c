#pragma once
// How large the first window opens: what its layout would like, within the screen's free area.
#include <QPoint>
#include <QRect>
#include <QSize>

// The frame a window manager adds around a window (title bar, borders), which a window's own
// size does not count; a guess, as the frame is known only once the window is shown.
inline constexpr QSize kFrameAllowance{16, 48};

// wanted, shrunk to fit available less the frame; never below minimum (the window could not
// shrink further anyway).
QSize FirstWindowSize(QSize wanted, QSize minimum, QSize available);
// Where a window of size opens (its frame's top left, as move() takes it): centred in area with
// room for its frame, never above or left of the area.
QPoint FirstWindowPosition(QSize size, const QRect& area);
// A window remembered from an earlier run (its frame's top left and its size), on this run's
// screen: shrunk as a first window would be when it is larger than area, and moved as a first
// window opens when any of it would lie outside area; else kept as it was.
QRect FittedWindowGeometry(const QRect& remembered, QSize minimum, const QRect& area);
