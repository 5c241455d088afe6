#include "DeviceAuthorizationMessage.h"

#include "support/localization/L10n.h"

namespace ferrow {

QString localizedMessage(DeviceAuthorizationError error)
{
    return error.description(L10n::deviceRestrictionLabelThisDeviceDoesNotPermitted(),
                             L10n::deviceRestrictionLabelNoDeviceHasBeenRegistered());
}

} // namespace ferrow
