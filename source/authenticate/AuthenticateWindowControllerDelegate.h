#pragma once

#include "support/AppEnvironment.h"
#include "support/authenticate/AuthenticateContext.h"

#include <QString>

#include <optional>

namespace ferrow {

class AuthenticateWindowController;

// The sign-in window's view of the application delegate.
class AuthenticateWindowControllerDelegate
{
public:
    virtual ~AuthenticateWindowControllerDelegate() = default;

    // The sign-in is complete; the delegate closes the window and fetches the user.
    virtual void authenticateWindowControllerDidAuthorize(AuthenticateWindowController *controller) = 0;
    // The window is closing: drop the controller. The call comes from inside the controller,
    // so release it with deleteLater(), never delete it here.
    virtual void authenticateWindowControllerWillClose(AuthenticateWindowController *controller) = 0;

    // The application's logout, which leaves the sign-in window open, and the switch of the
    // environment (and the SDK client's settings) to another host.
    virtual void logout() = 0;
    virtual void refreshAppEnvironment(const QString &hostname) = 0;
    // The environment in force, if any.
    virtual std::optional<AppEnvironment> appEnvironment() const = 0;

    // The context of the last password sign-in made through the login form in this run.
    virtual std::optional<AuthenticateContext> authenticateContext() const = 0;
    virtual void setAuthenticateContext(const std::optional<AuthenticateContext> &context) = 0;

    // Removes the migration file for the separate sync application. It holds the password and
    // tokens, so a sign-in does not write it: only the start of the sync application does.
    virtual void removeMigrationFile() = 0;
};

} // namespace ferrow
