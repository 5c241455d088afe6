#pragma once

#include "sign-in/AuthenticateScene.h"

#include "support/authenticate/AuthError.h"
#include "support/authenticate/OnetimeTokenInput.h"

#include "KVTAuthParameter.h"

#include <QString>

namespace ferrow {

// The one-time token form: asks for the six-character token the service wants and signs in again
// with the refused attempt's login name and password (not its team account). For counter-based
// tokens it also offers to have the service send a new one. A success goes to the window
// controller.
class TwoStepVerificationViewController : public AuthenticateScene
{
    Q_OBJECT

public:
    enum class AuthState { begin, end };

    static const QString totpTokenType; // "require_totp_onetime_token"
    static const QString hotpTokenType; // "require_hotp_onetime_token"
    // Length of a token in user-perceived characters.
    static constexpr int tokenLength = OnetimeTokenInput::tokenLength;

    // The refused attempt's parameter and the token type the service named (none shows the
    // publish button as for counter-based tokens).
    TwoStepVerificationViewController(QString hostname, kvt::KVTAuthParameter authParam, QString tokenType,
                                      QObject *parent = nullptr);

    const QString &hostname() const { return m_hostname; }
    const QString &tokenType() const { return m_tokenType; }

    // The token field. Each edit applies the token rule: six characters enable the sign-in
    // button; more are cut to the first six (enabling it); the publish button is enabled
    // exactly when the field is empty.
    const QString &tokenText() const { return m_token.text(); }
    void setTokenText(const QString &text);

    AuthState authState() const { return m_authState; }
    bool isAuthenticateEnabled() const { return m_token.isAuthenticateEnabled(); }
    bool isPublishEnabled() const { return m_token.isPublishEnabled(); }
    bool isPublishVisible() const { return m_tokenType != totpTokenType; }
    bool isTokenFieldEnabled() const { return m_authState == AuthState::end; }
    bool isProgressVisible() const { return m_authState == AuthState::begin; }

    // Actions.
    void authenticateAction();
    void publishOnetimeTokenAction();
    void cancelAction();

    // The refused attempt's login name and password only; a team account is not sent with a
    // token.
    kvt::KVTAuthParameter makeAuthParameter() const;

    // The number of user-perceived characters of a text, and its first `count` of them.
    static int characterCount(const QString &text) { return OnetimeTokenInput::characterCount(text); }
    static QString leadingCharacters(const QString &text, int count)
    {
        return OnetimeTokenInput::leadingCharacters(text, count);
    }

private:
    void handleAuthError(const AuthError &error);
    void setAuthState(AuthState state);

    QString m_hostname;
    kvt::KVTAuthParameter m_authParam;
    QString m_tokenType;
    OnetimeTokenInput m_token;
    AuthState m_authState = AuthState::end;
};

} // namespace ferrow
