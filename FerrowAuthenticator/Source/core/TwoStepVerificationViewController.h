#pragma once

#include "AuthenticateScene.h"

#include "authenticate/AuthError.h"
#include "authenticate/OnetimeTokenInput.h"

#include "KVTAuthParameter.h"

#include <QString>

#include <optional>

namespace ferrow::authenticator {

// The two-step verification screen: the six-character one-time token, signed in again with the
// login's name and password (not its team account); a user whose tokens the service sends may
// ask for a new one.
class TwoStepVerificationViewController : public AuthenticateScene
{
    Q_OBJECT

public:
    enum class AuthState { begin, end };

    static constexpr int tokenLength = OnetimeTokenInput::tokenLength;

    struct Context
    {
        QString hostname;
        // The login's parameter that asked for the token.
        kvt::KVTAuthParameter authParam;
        // The service's code that asked: "require_hotp_onetime_token" (a token the service
        // sends) or "require_totp_onetime_token" (a token of an authenticator app).
        std::optional<QString> tokenType;
    };

    explicit TwoStepVerificationViewController(Context context, QObject *parent = nullptr);

    const Context &context() const { return m_context; }

    // The token as the field shows it. Typing or pasting seven or more characters keeps the first
    // six.
    const QString &tokenText() const { return m_token.text(); }
    void setTokenText(const QString &text);

    AuthState authState() const { return m_authState; }
    bool isTokenFieldEnabled() const { return m_authState == AuthState::end; }
    bool isAuthenticateEnabled() const { return m_token.isAuthenticateEnabled(); }
    bool isPublishVisible() const { return m_publishVisible; }
    bool isPublishEnabled() const { return m_token.isPublishEnabled(); }
    bool isProgressVisible() const { return m_authState == AuthState::begin; }

    void authenticateAction();
    void publishOnetimeTokenAction();
    void cancelAction();

    // The login's name and password only; the team account is not carried over.
    kvt::KVTAuthParameter makeAuthParameter() const;

private:
    void setAuthState(AuthState state);
    void handleAuthError(const AuthError &error);

    Context m_context;
    AuthState m_authState = AuthState::end;
    OnetimeTokenInput m_token;
    bool m_publishVisible;
};

} // namespace ferrow::authenticator
