#pragma once

#include "application/AppServices.h"

#include <QPointer>
#include <QString>

#include <functional>

namespace ferrow {

class AuthenticateWindowController;
class AuthenticateWindowControllerDelegate;

// The sign-in window: one at a time, its controller a child of the application delegate, which
// hears from it as its AuthenticateWindowControllerDelegate. A replaced or closed window's
// controller goes.
//
// Main thread only. The application delegate owns it.
class SignInWindowRoutes
{
public:
    // What the sign-in window asks of the application delegate.
    struct Hooks
    {
        // Records a step (the delegate's steps()).
        std::function<void(const QString &name)> step;
    };

    // `owner` holds the controllers; `delegate` hears from them.
    SignInWindowRoutes(const AppServices &services, QObject &owner, AuthenticateWindowControllerDelegate &delegate,
                       Hooks hooks);

    void showAuthWindow(const QString &hostname);
    AuthenticateWindowController *authWindowController() const { return m_authWindowController; }
    void setAuthWindowController(AuthenticateWindowController *controller);
    // Forgets the controller without closing its window (a completed sign-in closes it).
    void forgetAuthWindowController() { m_authWindowController = nullptr; }
    bool isAuthWindowVisible() const;
    // Closes the window when it is on screen.
    void dismissVisibleAuthWindow();
    void authenticateWindowControllerWillClose(AuthenticateWindowController *controller);
    // Deletes the controller at once, unheard (the delegate's teardown).
    void deleteAuthWindow();

private:
    const AppServices &m_services;
    QObject &m_owner;
    AuthenticateWindowControllerDelegate &m_delegate;
    Hooks m_hooks;
    QPointer<AuthenticateWindowController> m_authWindowController;
};

} // namespace ferrow
