/*
 * Translates between the service's refusal codes, the enum cases and the text shown to the user.
 * One table serves both directions: the constructor looks a code up, and code() searches for the
 * key of a case.
 */
#include "DeviceAuthorizationError.h"

#include <QHash>

namespace ferrow {

namespace {

const QHash<QString, DeviceAuthorizationError::Case> &casesByCode()
{
    // Built once, at the first call. Each case appears under one code only, which keeps the
    // reverse lookup in code() unambiguous.
    static const QHash<QString, DeviceAuthorizationError::Case> cases{
        {QStringLiteral("device_exists_but_digest_wrong"), DeviceAuthorizationError::deviceExistsButDigestWrong},
        {QStringLiteral("no_device_has_been_registered"), DeviceAuthorizationError::noDeviceHasBeenRegistered},
        {QStringLiteral("request_header_has_no_digest"), DeviceAuthorizationError::requestHeaderHasNoDigest},
        {QStringLiteral("this_device_does_not_be_permitted_by_admin"),
         DeviceAuthorizationError::thisDeviceDoesNotPermittedByAdmin},
        {QStringLiteral("request_header_has_no_uuid"), DeviceAuthorizationError::requestHeaderHasNoUuid},
        {QStringLiteral("device_exists_but_uuid_wrong"), DeviceAuthorizationError::deviceExistsButUuidWrong},
        {QStringLiteral("not_set_device_restriction"), DeviceAuthorizationError::notSetQuorvane},
    };
    return cases;
}

} // namespace

DeviceAuthorizationError::DeviceAuthorizationError(const QString &code)
    : m_case(casesByCode().value(code, unknown))
{
}

QString DeviceAuthorizationError::code() const
{
    // `unknown` is not in the table, so key() returns a default-constructed, empty string for it.
    return casesByCode().key(m_case);
}

QString DeviceAuthorizationError::description(const QString &notPermittedText, const QString &notRegisteredText) const
{
    switch (m_case) {
    case thisDeviceDoesNotPermittedByAdmin:
        return notPermittedText;
    case deviceExistsButDigestWrong:
    case noDeviceHasBeenRegistered:
    case requestHeaderHasNoDigest:
    case requestHeaderHasNoUuid:
    case deviceExistsButUuidWrong:
        return notRegisteredText;
    // Both are listed instead of using a default label, so that a compiler's switch warning can
    // point out a case added later.
    case unknown:
    case notSetQuorvane:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace ferrow
