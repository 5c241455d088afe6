#pragma once

#include "core/Error.h"

#include <QString>

#include <functional>

namespace ferrow {

// Why a sign-in failed, in the terms the sign-in screens decide on. Shared by the sign-in windows
// of FerrowOSX and FerrowAuthenticator.
class AuthError
{
public:
    enum class Kind {
        onetimeTokenRequired,      // tokenType(): "require_totp_onetime_token" or "require_hotp_onetime_token"
        setupTwoStepVerification,  // message(): what to tell the user
        unkwown,                   // message(): the error's description (the name is kept as spelled)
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

    // The text a program has for an API error code; empty when it has none.
    using CodeWording = std::function<QString(const QString &code)>;

    // The case an SDK error stands for: API errors by their code (overlapped e-mail first, then
    // the one-time token codes, then single codes), everything else `unkwown` with the error's
    // description, or with the text `wordCode` has for an API error's code when one is given.
    // Cancellation is decided by the caller, before this.
    explicit AuthError(const Error &error, const CodeWording &wordCode = {});

    Kind kind() const { return m_kind; }
    const QString &tokenType() const { return m_text; }
    const QString &message() const { return m_text; }

    // The text of logs and alerts.
    QString displayText() const;

    friend bool operator==(const AuthError &, const AuthError &) = default;

private:
    explicit AuthError(Kind kind, QString text = {})
        : m_kind(kind)
        , m_text(std::move(text))
    {
    }

    Kind m_kind;
    QString m_text;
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

} // namespace ferrow
