#pragma once

#include "AuthenticateScene.h"

#include "authenticate/AuthError.h"

#include "KVTAuthParameter.h"

#include <QString>

namespace ferrow::authenticator {

// The login screen: domain (the window's host, for the forgot-password link only), login name,
// password and, when needed, team account; signs in with the service's password grant and turns
// every failure into the two-step screen, the team-account field, an alert or nothing.
class LoginViewController : public AuthenticateScene
{
    Q_OBJECT

public:
    enum class AuthState { begin, end };

    struct Context
    {
        QString hostname;
        // Scheme of the service's web pages ("http" for the local service).
        QString webScheme = QStringLiteral("https");
    };

    explicit LoginViewController(Context context, QObject *parent = nullptr);

    const Context &context() const { return m_context; }

    // The service's public web domain, for the forgot-password link while the domain is empty.
    static QString defaultWebDomain();

    // Field texts as typed; each edit applies the rule of the sign-in button (enabled exactly
    // when login name and password are both non-empty).
    const QString &domainText() const { return m_domain; }
    const QString &usernameText() const { return m_username; }
    const QString &passwordText() const { return m_password; }
    const QString &teamAccountText() const { return m_teamAccount; }
    void setDomainText(const QString &text);
    void setUsernameText(const QString &text);
    void setPasswordText(const QString &text);
    void setTeamAccountText(const QString &text);

    AuthState authState() const { return m_authState; }
    bool isAuthenticateEnabled() const { return m_authenticateEnabled; }
    bool isTeamButtonEnabled() const { return m_authState == AuthState::end; }
    bool isTeamButtonVisible() const { return m_teamButtonVisible; }
    bool isTeamAccountVisible() const { return !m_teamAccountHidden; }
    // The domain starts disabled; from the first answer on it follows the other fields.
    bool isDomainEnabled() const { return m_domainEnabled; }
    bool areFieldsEnabled() const { return m_authState == AuthState::end; }
    bool isProgressVisible() const { return m_authState == AuthState::begin; }

    // Actions.
    void authenticateAction();
    void cancelAction();
    void teamAction();
    void forgotPasswordAction();

    kvt::KVTAuthParameter makeAuthParameter() const;
    // true hides the team-account field and shows the team button; false the reverse.
    void setTeamAccountHidden(bool hidden);

Q_SIGNALS:
    // A request started: no field keeps the focus.
    void focusCleared();
    // The team-account field was revealed to be filled in now: it takes the focus.
    void teamAccountFocusRequested();

private:
    void setAuthState(AuthState state);
    void applyEnableRule();
    void handleAuthError(const AuthError &error, const kvt::KVTAuthParameter &authParam);
    void showOverlappedEmailAlert(const QString &message);

    Context m_context;
    AuthState m_authState = AuthState::end;
    QString m_domain;
    QString m_username;
    QString m_password;
    QString m_teamAccount;
    bool m_authenticateEnabled = false;
    bool m_teamButtonVisible = true;
    bool m_teamAccountHidden = true;
    bool m_domainEnabled = false;
};

} // namespace ferrow::authenticator
