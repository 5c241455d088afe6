#pragma once

#include "authenticate/AuthError.h"
#include "authenticate/AuthenticateScene.h"

#include "KVTAuthParameter.h"

#include <QString>

#include <functional>
#include <optional>

namespace ferrow {

// The login form: host, login name, password and optional team account. On submit it resolves
// the typed host through the host table, has the application switch to that host, sends the
// password grant and turns every failure into an alert, the one-time token form or nothing.
class LoginViewController : public AuthenticateScene
{
    Q_OBJECT

public:
    enum class AuthState { begin, end };

    // The host table's answer for a typed host: the host itself, its alias target, or none.
    using HostResolver = std::function<std::optional<QString>(const QString &typed)>;

    // Build switches of the form.
    struct FormOptions
    {
        // The host field can be neither edited nor changed.
        bool fixHostDomainName = false;
        // The sign-up area is hidden (a private installation has no public sign-up).
        bool privateEnvironment = true;

        // FERROW_FIX_HOST_DOMAIN_NAME and FERROW_PRIVATE_ENVIRONMENT (0 or 1) when the build
        // defines them; the defaults above otherwise.
        static FormOptions fromBuild();
    };

    // The public host the links use while the host field is empty.
    static QString publicDefaultDomain();

    LoginViewController(QString hostname, HostResolver resolveHost, FormOptions options, QObject *parent = nullptr);

    // The window's host, shown in the host field at load.
    const QString &contextHostname() const { return m_contextHostname; }

    // Field texts, as the view shows them. Each edit applies the enable rule of the sign-in
    // button: enabled exactly when login name and password are both non-empty.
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
    bool isHostEditable() const { return !m_options.fixHostDomainName; }
    bool isSignupVisible() const { return !m_options.privateEnvironment; }
    bool isProgressVisible() const { return m_authState == AuthState::begin; }

    // Actions.
    void authenticateAction();
    void cancelAction();
    void teamAction();
    void forgotPasswordAction();
    void signupAction();

Q_SIGNALS:
    // The team account field was revealed to be filled in now: it takes the focus.
    void teamAccountFocusRequested();
    // The fields lose the focus while a request runs.
    void focusCleared();

private:
    void authenticate();
    void cancelAuthenticate();
    void handleAuthError(const AuthError &error, const kvt::KVTAuthParameter &authParam);
    void setAuthState(AuthState state);
    void applyEnableRule();
    void revealTeamAccount();
    void openServicePage(const QString &path);

    QString m_contextHostname;
    HostResolver m_resolveHost;
    FormOptions m_options;
    AuthState m_authState = AuthState::end;
    QString m_host;
    QString m_username;
    QString m_password;
    QString m_teamAccount;
    bool m_authenticateEnabled = false;
    bool m_teamAccountVisible = false;
};

} // namespace ferrow
