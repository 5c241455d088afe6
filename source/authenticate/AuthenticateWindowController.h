#pragma once

#include "support/authenticate/AuthenticateContext.h"
#include "quorvane/DeviceAuthorizationError.h"
#include "sign-in/SignInWindowController.h"

#include <QString>

namespace ferrow {

class AuthenticateWindow;
class AuthenticateWindowControllerDelegate;

// The main program's sign-in window: the shared sign-in scenes with the program's own device
// check after every sign-in, and the sign-in handed to the application delegate once the service
// accepts the device.
//
//   login form ─ signed in ──────────────▶ device check ─ accepted ──▶ sign-in complete
//        └─ one-time token wanted ─▶ token form ─┘   ├─ awaiting approval ─▶ approval wait
//                                                    └─ other refusal ────▶ registration
//   registration ─ registered ─▶ approval wait ─ approved ─▶ sign-in complete
//   approval wait ─ refused ─▶ registration;  registration / approval wait ─ log out ─▶ login form
//
// Main thread only. Scenes and the completions of their requests hold the controller weakly.
class AuthenticateWindowController : public SignInWindowController
{
    Q_OBJECT

public:
    struct Options : SignInWindowController::Options
    {
        // Without a window (and no other maker) the controller runs its scenes headless.
        bool withWindow = true;
    };

    // The program's options: its texts and requests, the host table's resolution of a typed
    // host, the build's switches of the login form, the remembered login and the scenes' trace.
    static Options standardOptions();

    // A controller for the host with its first scene: the device check when the delegate holds
    // the context of an earlier sign-in of this run, the login form otherwise. A missing
    // delegate or host is a programming error.
    static AuthenticateWindowController *instantiate(const QString &hostname,
                                                     AuthenticateWindowControllerDelegate *delegate,
                                                     Options options);
    static AuthenticateWindowController *instantiate(const QString &hostname,
                                                     AuthenticateWindowControllerDelegate *delegate);

    AuthenticateWindowControllerDelegate *delegate() const { return m_delegate; }
    // The application delegate forgets the controller before it goes.
    void setDelegate(AuthenticateWindowControllerDelegate *delegate) { m_delegate = delegate; }

    // The window; none when headless or shown by another maker.
    AuthenticateWindow *window() const;

    // The program's own routes.
    void didSignIn(const kvt::KVTAuthParameter &authParam, const kvt::KVTOAuthCredential &credential) override;
    void showInitialVC(const AuthenticateContext &context);
    void completeSignIn(const kvt::KVTAuthParameter &authParam, const kvt::KVTOAuthCredential &credential);
    void prepareSignIn(const QString &hostname) override;
    void didSignInWithToken(const AuthenticateContext &context) override;
    void deviceApproved(const AuthenticateContext &context) override;
    void logout() override;
    // The helper's link for this host ("ferrow-authenticator://" and the host without its port).
    std::optional<QUrl> registrationHelperURL() const override;

protected:
    void notifyWillClose() override;

private:
    AuthenticateWindowController(QString hostname, AuthenticateWindowControllerDelegate *delegate, Options options);

    AuthenticateWindowControllerDelegate &requireDelegate() const;

    AuthenticateWindowControllerDelegate *m_delegate;
};

} // namespace ferrow
