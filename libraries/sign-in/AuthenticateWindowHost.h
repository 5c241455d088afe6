#pragma once

#include "sign-in/SheetAlert.h"

namespace ferrow {

class AuthenticateScene;

// The window of a sign-in flow as its window controller drives it: the sign-in views library
// implements it with a widget window (tests with a recording one); the controller never touches
// widgets.
class AuthenticateWindowHost
{
public:
    virtual ~AuthenticateWindowHost() = default;

    // The controller put another screen in place: show its view (the previous one goes).
    virtual void showScene(AuthenticateScene *scene) = 0;
    virtual void setTitle(const QString &title) = 0;
    // Shown, in front of the program's windows, and the key window.
    virtual void makeKeyAndOrderFront() = 0;
    // In front of every window, whichever program is active.
    virtual void orderFrontRegardless() = 0;
    // Closes the window; the controller hears of it through windowWillClose().
    virtual void close() = 0;
    virtual bool isVisible() const = 0;
    // Shows the alert as a window-modal sheet, later, on the main thread; returns at once.
    virtual void beginSheet(const SheetAlert &alert, SheetAlert::Handler handler) = 0;
};

} // namespace ferrow
