#include "AuthError.h"

#include "L10n.h"

#include "FerrowError.h"

namespace ferrow::authenticator {

AuthError::AuthError(const Error &error)
    : m_kind(Kind::unkwown)
    , m_payload(error.localizedDescription())
{
    if (!kvt::isFerrowErrorDomain(error))
        return;
    if (kvt::isCannotLoginWithOverlappedEmailError(error)) {
        *this = overlappedEmail();
        return;
    }
    const auto code = kvt::ferrowErrorCode(error);
    if (!code)
        return;
    if (kvt::isOnetimeTokenRequiredError(error)) {
        *this = onetimeTokenRequired(*code);
    } else if (*code == QLatin1String("invalid_resource_owner")) {
        *this = invalidResourceOwner();
    } else if (*code == QLatin1String("require_set_onetime_password")) {
        *this = setupTwoStepVerification(kvt::ferrow_localizedDescription(error).value_or(*code));
    } else {
        // The helper words some codes itself ("invalid_onetime_token"); the table answers any
        // other code with the code.
        const QString text = L10n::text(*code);
        if (!text.isEmpty())
            m_payload = text;
    }
}

QString AuthError::message() const
{
    switch (m_kind) {
    case Kind::onetimeTokenRequired:
        return QStringLiteral("onetimeTokenRequired");
    case Kind::cancel:
        return QStringLiteral("Canceled");
    case Kind::invalidResourceOwner:
        return L10n::loginErrorLabelInvalidResourceOwner();
    case Kind::overlappedEmail:
        return L10n::loginErrorCannotLoginWithOverlappedEmail();
    case Kind::setupTwoStepVerification:
    case Kind::unkwown:
        break;
    }
    return m_payload;
}

} // namespace ferrow::authenticator
