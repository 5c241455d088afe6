#pragma once

#include "sign-in/AuthenticateScene.h"

#include "support/authenticate/AuthError.h"

#include "KVTAuthParameter.h"

#include <QString>

#include <functional>
#include <optional>

namespace ferrow {

// The login form: host, login name, password and, when needed, team account. It signs in with
// the service's password grant and turns every failure into the one-time token form, the team
// account field, an alert or nothing; a success goes to the window controller.
//
// How the form treats the host is the program's: with a host resolver (FerrowOSX) the typed host
// is looked up in the host table and the program switches to it before the grant goes out; without
// one (FerrowAuthenticator) the host is the window's, its field starts disabled and only feeds the
// forgot-password link.
class LoginViewController : public AuthenticateScene
{
    Q_OBJECT

public:
    enum class AuthState { begin, end };

    // The host table's answer for a typed host: the host itself, its alias target, or none.
    using HostResolver = std::function<std::optional<QString>(const QString &typed)>;

    struct Options
    {
        HostResolver resolveHost;
        // The host field can be neither edited nor changed.
        bool fixHostDomainName = false;
        // The sign-up area is hidden (a private installation has no public sign-up).
        bool privateEnvironment = true;
        // The form starts with the login and password the program remembers (UserSecretInfo).
        bool fillRememberedLogin = false;
        // Scheme of the service's web pages the links open ("http" for the local service).
        QString webScheme = QStringLiteral("https");
        // Opens the service's sign-in page; with it, the alert that asks for two-step
        // verification to be set up offers a button that goes there.
        std::function<void()> openSignInPage;
    };

    // The public host the links use while the host field is empty.
    static QString publicDefaultDomain();

    LoginViewController(QString hostname, Options options, QObject *parent = nullptr);

    // The window's host, shown in the host field at load.
    const QString &contextHostname() const { return m_contextHostname; }

    // Field texts as typed; each edit applies the rule of the sign-in button (enabled exactly
    // when login name and password are both non-empty).
    const QString &hostText() const { return m_host; }
    const QString &usernameText() const { return m_username; }
    const QString &passwordText() const { return m_password; }
    const QString &teamAccountText() const { return m_teamAccount; }
    void setHostText(const QString &text);
    void setUsernameText(const QString &text);
    void setPasswordText(const QString &text);
    void setTeamAccountText(const QString &text);

    AuthState authState() const { return m_authState; }
    bool isAuthenticateEnabled() const { return m_authenticateEnabled; }
    bool isTeamButtonEnabled() const { return m_authState == AuthState::end; }
    bool isTeamButtonVisible() const { return !m_teamAccountVisible; }
    bool isTeamAccountVisible() const { return m_teamAccountVisible; }
    bool areFieldsEnabled() const { return m_authState == AuthState::end; }
    // A host field that only feeds the links starts disabled and follows the other fields from
    // the first answer on.
    bool isHostEnabled() const { return m_hostEnabled && areFieldsEnabled(); }
    bool isHostEditable() const { return !m_options.fixHostDomainName; }
    bool isSignupVisible() const { return !m_options.privateEnvironment; }
    bool isProgressVisible() const { return m_authState == AuthState::begin; }

    // Actions.
    void authenticateAction();
    void cancelAction();
    void teamAction();
    void forgotPasswordAction();
    void signupAction();

    // What the form sends: login name and password as typed, the team account when given.
    kvt::KVTAuthParameter makeAuthParameter() const;

Q_SIGNALS:
    // The team account field was revealed to be filled in now: it takes the focus.
    void teamAccountFocusRequested();
    // The fields lose the focus while a request runs.
    void focusCleared();

private:
    void authenticate();
    void handleAuthError(const AuthError &error, const kvt::KVTAuthParameter &authParam);
    void setAuthState(AuthState state);
    void applyEnableRule();
    void revealTeamAccount();
    void openServicePage(const QString &path);

    QString m_contextHostname;
    Options m_options;
    AuthState m_authState = AuthState::end;
    QString m_host;
    QString m_username;
    QString m_password;
    QString m_teamAccount;
    bool m_authenticateEnabled = false;
    bool m_teamAccountVisible = false;
    bool m_hostEnabled;
};

} // namespace ferrow
