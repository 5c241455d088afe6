#include "support/ui/WindowPlacement.h"

#include <QApplication>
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

int g_cascadeStart = 0;

// The frames of the program's visible windows on the screen of `area`, but `except`.
QList<QRect> shownWindowFrames(const QWidget *except, const QRect &area)
{
    QList<QRect> frames;
    for (const QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget == except || !widget->isWindow() || !widget->isVisible() || widget->isMinimized())
            continue;
        const Qt::WindowType type = widget->windowType();
        if (type != Qt::Window && type != Qt::Dialog)
            continue;
        const QRect frame = widget->frameGeometry();
        if (area.intersects(frame))
            frames.append(frame);
    }
    return frames;
}

} // namespace

QRect cascadedWindowFrame(const QSize &frame, const QRect &area, const QList<QRect> &shown, int startSteps)
{
    const QRect centred = windowFrameInside(std::nullopt, frame, area);
    const int near = windowCascadeStep / 2;
    const auto taken = [&](const QRect &candidate) {
        return std::any_of(shown.begin(), shown.end(), [&](const QRect &other) {
            // A smaller window under the new one keeps the corner of its title bar in sight.
            const QRect covering(candidate.topLeft() - QPoint(near, near), candidate.size());
            return (other.topLeft() - candidate.topLeft()).manhattanLength() < near
                || (other.center() - candidate.center()).manhattanLength() < near
                || (other.width() < candidate.width() && other.height() < candidate.height() && covering.contains(other.topLeft()));
        });
    };
    const QPoint step(windowCascadeStep, windowCascadeStep);
    const auto fits = [&](const QPoint &at) {
        return at.x() + centred.width() <= area.left() + area.width()
            && at.y() + centred.height() <= area.top() + area.height();
    };
    QPoint at = centred.topLeft();
    for (int i = 0; i < startSteps && fits(at + step); ++i)
        at += step;
    // Bounded: a screen full of windows takes the last place tried.
    for (int tries = 0; tries < 64 && taken(QRect(at, centred.size())); ++tries)
        at = fits(at + step) ? at + step : area.topLeft();
    return windowFrameInside(at, centred.size(), area);
}

void setWindowCascadeStart(int steps)
{
    g_cascadeStart = std::max(0, steps);
}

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
    const QRect area = screen->availableGeometry();
    // A new window of its own hides none of the program's windows: the downloads window and
    // the uploads window, opened one after the other, would otherwise cover each other exactly.
    const QRect frame = at ? windowFrameInside(at, size, area)
                           : cascadedWindowFrame(size, area, shownWindowFrames(window, area), g_cascadeStart);
    // Set as the inside of the frame: the frame's own position is read differently by platforms.
    const QRect inside = frame.marginsRemoved(margins);
    window->setGeometry(QRect(inside.topLeft(), inside.size().expandedTo(window->minimumSize())));
    window->setProperty(PlacedProperty, true);
}

void bringWindowToFront(QWidget *window)
{
    if (!window)
        return;
    placeWindowOnScreen(window);
    // show() and raise() leave a minimized window in the task bar.
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace ferrow
