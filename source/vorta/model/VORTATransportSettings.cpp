#include "vorta/model/VORTATransportSettings.h"

#include "support/DefaultsKey.h"

#include "core/UserDefaults.h"

namespace ferrow {

VORTATransportSettings VORTATransportSettings::fromDefaults(const UserDefaults &defaults)
{
    return {defaults.boolForKey(DefaultsKey::vortaForceTcp())};
}

QString VORTATransportSettings::description() const
{
    return forceTCP ? QStringLiteral("forceTCP true") : QStringLiteral("forceTCP false");
}

} // namespace ferrow
