#include "support/ui/PopoverPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace ferrow {

QPoint popoverPosition(const QRect &anchor, const QSize &size, PopoverEdge edge, const QRect &area)
{
    // One past the area's last column and row (QRect's right() and bottom() are inclusive).
    const int areaEndX = area.left() + area.width();
    const int areaEndY = area.top() + area.height();
    QPoint at;
    switch (edge) {
    case PopoverEdge::below: {
        at = QPoint(anchor.left() + anchor.width() / 2 - size.width() / 2, anchor.top() + anchor.height());
        const int above = anchor.top() - size.height();
        if (at.y() + size.height() > areaEndY && above >= area.top())
            at.setY(above);
        break;
    }
    case PopoverEdge::right: {
        at = QPoint(anchor.left() + anchor.width(), anchor.top() + anchor.height() / 2 - size.height() / 2);
        const int left = anchor.left() - size.width();
        if (at.x() + size.width() > areaEndX && left >= area.left())
            at.setX(left);
        break;
    }
    }
    at.setX(std::max(area.left(), std::min(at.x(), areaEndX - size.width())));
    at.setY(std::max(area.top(), std::min(at.y(), areaEndY - size.height())));
    return at;
}

void showPopover(QWidget *popover, QWidget *anchor, PopoverEdge edge)
{
    if (!popover->testAttribute(Qt::WA_Resized))
        popover->adjustSize();
    const QRect anchorRect = anchor ? QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size()) : QRect();
    const QScreen *screen = QGuiApplication::screenAt(anchorRect.center());
    if (!screen)
        screen = anchor ? anchor->screen() : QGuiApplication::primaryScreen();
    // A window's position is that of its frame, where the platform draws one (X11 gives popups
    // none): the frame too stays on the screen. The window is made first, so its frame is known.
    popover->winId();
    const QMargins frame = popover->windowHandle() ? popover->windowHandle()->frameMargins() : QMargins();
    if (screen)
        popover->move(popoverPosition(anchorRect, popover->size().grownBy(frame), edge, screen->availableGeometry()));
    else
        popover->move(anchorRect.bottomLeft());
    popover->show();
}

} // namespace ferrow
