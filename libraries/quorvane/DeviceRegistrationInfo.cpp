/*
 * Collects the texts of a device registration from SystemInfo, for example "host, Full Name" as
 * the description; only the uuid comes from the caller.
 */
#include "DeviceRegistrationInfo.h"

#include "SystemInfo.h"

namespace ferrow {

DeviceRegistrationInfo DeviceRegistrationInfo::current(const QString &uuid)
{
    DeviceRegistrationInfo info;
    info.deviceDescription = SystemInfo::hostName() + QStringLiteral(", ") + SystemInfo::userFullName();
    info.detail = SystemInfo::modelDisplayText(SystemInfo::hardwareModelIdentifier());
    info.os = SystemInfo::osName();
    info.version = SystemInfo::osVersionString();
    info.uuid = uuid;
    return info;
}

} // namespace ferrow
