#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QWidget;

namespace ferrow {

// Where a window whose frame has `frame` size opens inside `area` (the available part of its
// screen): at `at` (its frame's top left) when it was placed before, moved the least to lie
// wholly inside; a window not placed yet is centred. A frame larger than the area is cut to
// the area's size, so its title bar and its lower edge stay reachable.
QRect windowFrameInside(std::optional<QPoint> at, const QSize &frame, const QRect &area);

// Places a top-level window that is about to be shown by that rule: on the screen it was on, or,
// the first time (unless the program moved it), centred over the window it belongs to, or, with
// none, on the screen under the pointer, centred there. A visible window stays where it is.
void placeWindowOnScreen(QWidget *window);

} // namespace ferrow
