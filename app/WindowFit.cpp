/*
 * Sizes and places the first window within the screen's free area, and refits a remembered
 * geometry that no longer fits.
 */
#include "WindowFit.h"

#include <algorithm>

QSize FirstWindowSize(QSize wanted, QSize minimum, QSize available) {
    // For example, wanted 1200x900 on an available 1280x800 area becomes 1200x752, because
    // 1280x800 less the 16x48 frame is 1264x752.
    return wanted.boundedTo(available - kFrameAllowance).expandedTo(minimum);
}

QPoint FirstWindowPosition(QSize size, const QRect& area) {
    const QSize framed = size + kFrameAllowance;
    // When the frame is wider than the area, the max with 0 pins it to the area's left edge.
    const int x = area.x() + std::max(0, (area.width() - framed.width()) / 2);
    const int y = area.y() + std::max(0, (area.height() - framed.height()) / 2);
    return {x, y};
}

QRect FittedWindowGeometry(const QRect& remembered, QSize minimum, const QRect& area) {
    const QSize size = FirstWindowSize(remembered.size(), minimum, area.size());
    const QRect framed(remembered.topLeft(), size + kFrameAllowance);
    // A remembered window that fits is returned exactly, position included.
    if (size == remembered.size() && area.contains(framed)) return remembered;
    return {area.contains(framed) ? remembered.topLeft() : FirstWindowPosition(size, area), size};
}
