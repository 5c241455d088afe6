#pragma once

#include "core/Error.h"

#include <QString>

namespace ferrow::authenticator {

// Why a sign-in of the helper failed, in the terms its screens decide on.
class AuthError
{
public:
    enum class Kind {
        onetimeTokenRequired,     // payload: the service's code that asked for the token
        setupTwoStepVerification, // payload: what to tell the user
        unkwown,                  // payload: what to tell the user (the name is kept as spelled)
        cancel,
        invalidResourceOwner,
        overlappedEmail,
    };

    static AuthError onetimeTokenRequired(const QString &tokenType) { return AuthError(Kind::onetimeTokenRequired, tokenType); }
    static AuthError setupTwoStepVerification(const QString &message) { return AuthError(Kind::setupTwoStepVerification, message); }
    static AuthError unkwown(const QString &message) { return AuthError(Kind::unkwown, message); }
    static AuthError cancel() { return AuthError(Kind::cancel); }
    static AuthError invalidResourceOwner() { return AuthError(Kind::invalidResourceOwner); }
    static AuthError overlappedEmail() { return AuthError(Kind::overlappedEmail); }

    // The case a failed password grant stands for, first match wins: errors outside the API
    // domain by their description; an overlapped e-mail address; API errors without a code by
    // their description; the one-time token codes; "invalid_resource_owner";
    // "require_set_onetime_password" with the SDK's text of it (or the code); any other code by
    // the helper's own text of it (the code itself when the table has none). Cancellation is
    // decided by the caller, before this.
    explicit AuthError(const Error &error);

    Kind kind() const { return m_kind; }
    const QString &tokenType() const { return m_payload; }

    // What logs and alerts show.
    QString message() const;

    friend bool operator==(const AuthError &, const AuthError &) = default;

private:
    explicit AuthError(Kind kind, QString payload = {})
        : m_kind(kind)
        , m_payload(std::move(payload))
    {
    }

    Kind m_kind;
    QString m_payload;
};

// Why asking for a new one-time token failed.
class PublishOnetimeTokenError
{
public:
    enum class Kind { alert, cancel };

    static PublishOnetimeTokenError alert(const QString &message) { return PublishOnetimeTokenError(Kind::alert, message); }
    static PublishOnetimeTokenError cancel() { return PublishOnetimeTokenError(Kind::cancel); }

    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }

    friend bool operator==(const PublishOnetimeTokenError &, const PublishOnetimeTokenError &) = default;

private:
    explicit PublishOnetimeTokenError(Kind kind, QString message = {})
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }

    Kind m_kind;
    QString m_message;
};

} // namespace ferrow::authenticator
