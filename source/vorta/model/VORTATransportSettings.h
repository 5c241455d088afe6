#pragma once

#include <QString>

namespace ferrow {

class UserDefaults;

// How the gateway is asked to move the data.
struct VORTATransportSettings
{
    // Both protocol fields of the transfer commands say "TCP".
    bool forceTCP = false;

    // The user default "VORTAForceTCP" (false when absent), read when a preparatory context is
    // made.
    static VORTATransportSettings fromDefaults(const UserDefaults &defaults);

    // "forceTCP true" or "forceTCP false"
    QString description() const;

    friend bool operator==(const VORTATransportSettings &, const VORTATransportSettings &) = default;
};

} // namespace ferrow
