#include "Authenticator.h"

#include "L10n.h"

namespace ferrow::authenticator {

namespace {

QString wordCode(const QString &code)
{
    return L10n::text(code);
}

} // namespace

void Authenticator::authenticate(const kvt::KVTAuthParameter &parameter,
                                 std::function<void(const AuthenticateResult &)> completion)
{
    PasswordGrant::authenticate(parameter, std::move(completion), wordCode);
}

void Authenticator::publishOnetimeToken(const kvt::KVTAuthParameter &parameter,
                                        std::function<void(const PublishResult &)> completion)
{
    PasswordGrant::publishOnetimeToken(parameter, std::move(completion));
}

AuthError Authenticator::authError(const Error &error)
{
    return PasswordGrant::authError(error, wordCode);
}

QString Authenticator::message(const AuthError &error)
{
    switch (error.kind()) {
    case AuthError::Kind::invalidResourceOwner:
        return L10n::loginErrorLabelInvalidResourceOwner();
    case AuthError::Kind::overlappedEmail:
        return L10n::loginErrorCannotLoginWithOverlappedEmail();
    default:
        return error.displayText();
    }
}

} // namespace ferrow::authenticator
