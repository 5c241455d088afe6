#pragma once

namespace ferrow::authenticator {

class AppEnvironment;
class AuthenticateWindowController;

// What the authentication window needs of the application delegate.
class AuthenticateWindowControllerDelegate
{
public:
    virtual ~AuthenticateWindowControllerDelegate() = default;

    // The window is closing: the delegate lets go of the controller.
    virtual void authenticateWindowControllerWillClose(AuthenticateWindowController *controller) = 0;
    // The environment of the run; none before a URL was served. The window controller keeps the
    // sign-in context in it and configures the SDK client from it after a logout.
    virtual AppEnvironment *appEnvironment() = 0;
};

} // namespace ferrow::authenticator
