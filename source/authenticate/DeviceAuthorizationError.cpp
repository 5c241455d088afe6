#include "DeviceAuthorizationError.h"

#include "localization/L10n.h"

#include <QHash>

namespace ferrow {

DeviceAuthorizationError::DeviceAuthorizationError(const QString &code)
    : m_case(unknown)
{
    static const QHash<QString, Case> cases{
        {QStringLiteral("device_exists_but_digest_wrong"), deviceExistsButDigestWrong},
        {QStringLiteral("no_device_has_been_registered"), noDeviceHasBeenRegistered},
        {QStringLiteral("request_header_has_no_digest"), requestHeaderHasNoDigest},
        {QStringLiteral("this_device_does_not_be_permitted_by_admin"), thisDeviceDoesNotPermittedByAdmin},
        {QStringLiteral("request_header_has_no_uuid"), requestHeaderHasNoUuid},
        {QStringLiteral("device_exists_but_uuid_wrong"), deviceExistsButUuidWrong},
        {QStringLiteral("not_set_device_restriction"), notSetQuorvane},
    };
    m_case = cases.value(code, unknown);
}

QString DeviceAuthorizationError::localizedMessage() const
{
    switch (m_case) {
    case thisDeviceDoesNotPermittedByAdmin:
        return L10n::deviceRestrictionLabelThisDeviceDoesNotPermitted();
    case deviceExistsButDigestWrong:
    case noDeviceHasBeenRegistered:
    case requestHeaderHasNoDigest:
    case requestHeaderHasNoUuid:
    case deviceExistsButUuidWrong:
        return L10n::deviceRestrictionLabelNoDeviceHasBeenRegistered();
    case unknown:
    case notSetQuorvane:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace ferrow
