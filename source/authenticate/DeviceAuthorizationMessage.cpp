#include "DeviceAuthorizationMessage.h"

#include "localization/L10n.h"

namespace ferrow {

QString localizedMessage(DeviceAuthorizationError error)
{
    switch (error.message()) {
    case DeviceAuthorizationError::Message::thisDeviceDoesNotPermitted:
        return L10n::deviceRestrictionLabelThisDeviceDoesNotPermitted();
    case DeviceAuthorizationError::Message::noDeviceHasBeenRegistered:
        return L10n::deviceRestrictionLabelNoDeviceHasBeenRegistered();
    case DeviceAuthorizationError::Message::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace ferrow
