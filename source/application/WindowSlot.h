#pragma once

#include "support/ui/WindowController.h"

#include <QApplication>
#include <QObject>
#include <QPointer>

namespace ferrow {

// Whether a window of the program other than `except` shows on the screen (pop-ups and tool
// tips aside).
inline bool programShowsAWindow(const QWidget *except = nullptr)
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        if (window != except && window->isVisible() && type != Qt::Popup && type != Qt::ToolTip && type != Qt::Desktop)
            return true;
    }
    return false;
}

// Keeps `controller` in `field`, a child of `owner`; with `clearOnClose` the field empties again
// and the controller goes when its window closes.
template<typename T>
void adoptWindowController(QObject &owner, QPointer<T> &field, T *controller, bool clearOnClose)
{
    field = controller;
    if (!controller)
        return;
    controller->setParent(&owner);
    if (clearOnClose) {
        QObject::connect(controller, &WindowController::windowWillClose, &owner, [&field](WindowController *closing) {
            if (field == closing) {
                field = nullptr;
                closing->deleteLater();
            }
        });
    }
}

} // namespace ferrow
