#pragma once

#include "DeviceAuthenticationURL.h"

#include "support/authenticate/AuthenticateContext.h"
#include "quorvane/DeviceAuthorizationError.h"
#include "sign-in/SignInWindowController.h"

#include <QString>

namespace ferrow::authenticator {

class AuthenticateWindowControllerDelegate;

// The helper's one window: the shared sign-in scenes around the helper's own one-time URL
// screen, the hub of its flow.
//
//   login ─ signed in ─────────────────────────▶ one-time URL (the hub)
//     └─ one-time token wanted ─▶ two-step ─┘     ├─ awaiting approval ─────▶ approval polling
//   login / two-step ─ Cancel ─▶ window closed    ├─ device refused ────────▶ registration
//   registration ─ registered ─▶ approval polling ├─ no device restriction ─▶ alert, login
//   approval polling ─ URL handed out ─▶ one-time └─ signed out (401) ──────▶ login
//   approval polling ─ device refused ─▶ alert, registration
//   registration / approval polling ─ Sign Out ─▶ login
//
// A successful sign-in is kept in the environment for the rest of the run, so that the window
// opens on the one-time URL screen the next time; a logout forgets it. The helper keeps no
// credential of its own and resolves no typed host: the login's host field only feeds the
// forgot-password link. Main thread only.
class AuthenticateWindowController : public SignInWindowController
{
    Q_OBJECT

public:
    // The caller's part of the options is the window and the clock; the rest is the helper's.
    using Options = SignInWindowController::Options;

    // A controller for the host with its first screen in place: the one-time URL screen when the
    // delegate's environment holds the context of an earlier sign-in, the login screen otherwise.
    // The window is not shown yet. A missing delegate or host is a programming error.
    static AuthenticateWindowController *instantiate(const QString &hostname,
                                                     AuthenticateWindowControllerDelegate *delegate, Options options);

    AuthenticateWindowControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(AuthenticateWindowControllerDelegate *delegate) { m_delegate = delegate; }

    AuthenticateWindowHost *window() const { return windowHost(); }

    void showAuthURLVC(const AuthenticateContext &context);
    // The one-time URL screen's refusal: approval polling, registration, an alert or a logout.
    void didFailToFetchAuthURL(const AuthURLFailure &failure, const AuthenticateContext &context);

    void didSignIn(const kvt::KVTAuthParameter &authParam, const kvt::KVTOAuthCredential &credential) override;
    void didSignInWithToken(const AuthenticateContext &context) override;
    void deviceApproved(const AuthenticateContext &context) override;
    // Signs out (the SDK client forgets the credential, the environment the sign-in) and shows
    // the login screen.
    void logout() override;

protected:
    void notifyWillClose() override;

private:
    AuthenticateWindowController(QString hostname, AuthenticateWindowControllerDelegate *delegate, Options options);

    void storeContext(const AuthenticateContext &context);

    AuthenticateWindowControllerDelegate *m_delegate;
};

} // namespace ferrow::authenticator
