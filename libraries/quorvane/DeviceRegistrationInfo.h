#pragma once

#include <QString>

namespace ferrow {

// The texts a device registration sends to the service (body keys "description", "detail",
// "os", "version" and "uuid").
//
// Shared with FerrowAuthenticator: keep this file free of anything but QtCore and platform/core.
struct DeviceRegistrationInfo
{
    QString deviceDescription; // host name, ", ", the user's full name
    QString detail;            // the model's display text, or the raw model identifier
    QString os;                // the operating system's name
    QString version;           // the operating system's version, three numbers
    QString uuid;              // the device uuid handed in

    // This machine and user, from SystemInfo.
    static DeviceRegistrationInfo current(const QString &uuid);
};

} // namespace ferrow
