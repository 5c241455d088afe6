/*
 * Sorts an SDK error into a sign-in case and gives each case its display text. The constructor
 * starts from the fallback, unkwown with the error's description, and replaces the whole object
 * once a more specific case matches, so an early return leaves the fallback in place.
 */
#include "AuthError.h"

#include "support/localization/L10n.h"

#include "FerrowError.h"

namespace ferrow {

AuthError::AuthError(const Error &error, const CodeWording &wordCode)
    : m_kind(Kind::unkwown)
    , m_text(error.localizedDescription())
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
    } else if (wordCode) {
        // An empty wording keeps the description set at the start; the kind stays unkwown either
        // way.
        if (const QString text = wordCode(*code); !text.isEmpty())
            m_text = text;
    }
}

QString AuthError::displayText() const
{
    switch (m_kind) {
    case Kind::onetimeTokenRequired:
        // m_text holds the token type here, not a message, so a fixed text is returned instead.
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
    return m_text;
}

} // namespace ferrow
