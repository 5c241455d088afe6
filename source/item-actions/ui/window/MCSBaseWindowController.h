#pragma once

#include "support/ui/WindowController.h"
#include "support/ui/AlertSheet.h"

#include "FerrowError.h"

#include "core/Error.h"
#include "core/Log.h"

#include <QWidget>

#include <optional>

namespace ferrow {

// What every item-action window does alike: it runs application-modal (the rest of the
// program waits, without a nested event loop), closes through dismiss(), and shows failures as
// informational alert sheets. `Interface` is the small controller interface by which the shell
// reaches the window (ItemMailController, ...).
template<typename Interface = WindowController>
class MCSBaseWindowController : public Interface
{
public:
    using Interface::Interface;

    // The window's close button and the cancel buttons.
    void closeWindowAction() { this->dismiss(); }

    // Shows the window above the others; the program takes no other input until it closes.
    void showWindow() override
    {
        if (QWidget *window = this->window())
            window->setWindowModality(Qt::ApplicationModal);
        Interface::showWindow();
    }

    virtual void updateViews() {}
    virtual void dispose() {}

    // An informational sheet with one "OK"; an empty text for none; nothing without a window.
    virtual void showAlertSheetWithMessage(const QString &message)
    {
        presentSheetOnMainQueue(Alert::standardAlertMessage(message, AlertStyle::Informational), this->window());
    }

    // The error's alert text without a default. A device that is not (or no longer)
    // authorized is only logged: the shell reacts to it itself.
    virtual void showAlertSheetWithError(const std::optional<Error> &error)
    {
        if (error && kvt::isDeviceAuthorizationError(*error)) {
            LOG_ERROR(QStringLiteral("[MCSBaseWindowController] DeviceAuthorizationError."));
            return;
        }
        showAlertSheetWithMessage(error ? kvt::ferrow_alertMessageWithDefaultMessage(*error, QString()).value_or(QString())
                                        : QString());
    }
};

} // namespace ferrow
