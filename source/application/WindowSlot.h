#pragma once

#include "support/ui/WindowController.h"

#include <QObject>
#include <QPointer>

namespace ferrow {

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
