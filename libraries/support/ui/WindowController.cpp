/*
 * Links a controller and its window both ways: the controller holds a guarded pointer, and the
 * window carries the controller in a property and as its event filter. setWindow() makes these
 * links after removing them from the previous window. The filter turns the window's close event
 * into windowWillClose().
 */
#include "WindowController.h"

#include "support/ui/WindowPlacement.h"

#include "core/Log.h"

#include <QEvent>
#include <QVariant>

namespace ferrow {

namespace {
const char *const ControllerProperty = "windowController";
}

WindowController::WindowController(QObject *parent)
    : QObject(parent)
{
}

WindowController::~WindowController()
{
    // The guarded pointer is null once the window has been deleted elsewhere, so it is not deleted
    // twice.
    if (m_window && m_ownsWindow)
        delete m_window.data();
}

void WindowController::showWindow()
{
    if (!m_window)
        return;
    // Changing a window flag hides a visible window, so this comes before the call that shows it.
    m_window->setWindowFlag(Qt::WindowStaysOnTopHint, false);
    // Wholly on its screen, whatever the window manager would pick, and back from the task bar.
    bringWindowToFront(m_window);
}

void WindowController::dismiss()
{
    if (m_window)
        m_window->close();
}

QString WindowController::description() const
{
    return QStringLiteral("<%1: %2>").arg(QLatin1String(metaObject()->className()),
                                           m_window ? m_window->windowTitle() : QStringLiteral("no window"));
}

QObject *WindowController::controllerOf(const QWidget *window)
{
    if (!window)
        return nullptr;
    return window->property(ControllerProperty).value<QObject *>();
}

void WindowController::setWindow(QWidget *window, bool owns)
{
    if (m_window) {
        m_window->removeEventFilter(this);
        m_window->setProperty(ControllerProperty, QVariant());
    }
    m_window = window;
    m_ownsWindow = owns;
    if (window) {
        window->setProperty(ControllerProperty, QVariant::fromValue<QObject *>(this));
        window->installEventFilter(this);
    }
}

bool WindowController::eventFilter(QObject *watched, QEvent *event)
{
    // Sent before the window's own close handler runs, which can still refuse.
    if (watched == m_window && event->type() == QEvent::Close)
        Q_EMIT windowWillClose(this);
    return QObject::eventFilter(watched, event);
}

} // namespace ferrow
