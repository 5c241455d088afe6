#pragma once

#include <QList>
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

// How far a new window steps down and right from a window that stands where it would open.
inline constexpr int windowCascadeStep = 28;

// Where a new window whose frame has `frame` size opens inside `area` so that it hides none of
// `shown` (the frames of the program's visible windows): centred, moved `startSteps` cascade
// steps down and right, then stepped on while a shown window has its top left corner or its
// centre there (within half a step), or its top left corner under it (a smaller window). A step that would leave the area starts again from the
// area's top left corner. Always wholly inside the area, by windowFrameInside().
QRect cascadedWindowFrame(const QSize &frame, const QRect &area, const QList<QRect> &shown, int startSteps = 0);

// The cascade steps from the centre where this program's first windows open (0 unless set).
// FerrowAuthenticator opens its window from FerrowOSX's centred sign-in window, which it cannot
// see: one step keeps it from covering that window exactly.
void setWindowCascadeStart(int steps);

// Places a top-level window that is about to be shown by that rule: on the screen it was on, or,
// the first time (unless the program moved it), centred over the window it belongs to, or, with
// none, on the screen under the pointer, cascaded from the program's visible windows there
// (cascadedWindowFrame()). A visible window stays where it is.
void placeWindowOnScreen(QWidget *window);

// Brings a window to the front as the program's own request (a new start, a menu item): placed
// by placeWindowOnScreen() when hidden, shown again when minimized (its maximized or full-screen
// state kept), raised and activated.
void bringWindowToFront(QWidget *window);

} // namespace ferrow
