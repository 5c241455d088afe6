#include "support/ui/WindowPlacement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace ferrow {

namespace {

// Set once the program has placed a window: its later openings keep the place the user left it.
const char *const PlacedProperty = "ferrowPlacedOnScreen";

} // namespace

QRect windowFrameInside(std::optional<QPoint> at, const QSize &frame, const QRect &area)
{
    const QSize size = frame.boundedTo(area.size());
    QPoint topLeft = at ? *at : QPoint(area.left() + (area.width() - size.width()) / 2,
                                       area.top() + (area.height() - size.height()) / 2);
    // One past the area's last column and row (QRect's right() and bottom() are inclusive).
    topLeft.setX(std::clamp(topLeft.x(), area.left(), area.left() + area.width() - size.width()));
    topLeft.setY(std::clamp(topLeft.y(), area.top(), area.top() + area.height() - size.height()));
    return QRect(topLeft, size);
}

void placeWindowOnScreen(QWidget *window)
{
    if (!window || !window->isWindow() || window->isVisible())
        return;
    // A window the program moved itself keeps its place too.
    const bool placed = window->property(PlacedProperty).toBool() || window->testAttribute(Qt::WA_Moved);
    QScreen *screen = placed ? window->screen() : QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // A window's position is that of its frame, where the platform draws one; before its first
    // showing the frame is not known yet, and the centred window leaves room for it.
    const QMargins margins = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
    const QSize size = window->size().grownBy(margins);
    std::optional<QPoint> at;
    if (placed) {
        at = window->pos();
    } else if (const QWidget *owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
               owner && owner->isVisible()) {
        // A window that belongs to another opens over it.
        at = owner->frameGeometry().center() - QPoint(size.width() / 2, size.height() / 2);
        screen = owner->screen();
    }
    const QRect frame = windowFrameInside(at, size, screen->availableGeometry());
    // Set as the inside of the frame: the frame's own position is read differently by platforms.
    const QRect inside = frame.marginsRemoved(margins);
    window->setGeometry(QRect(inside.topLeft(), inside.size().expandedTo(window->minimumSize())));
    window->setProperty(PlacedProperty, true);
}

} // namespace ferrow
