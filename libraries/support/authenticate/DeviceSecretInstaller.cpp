/*
 * Looks up the secret by login and host, then the device uuid, and touches the shared client only
 * when both are there, so a false answer has changed nothing in it.
 */
#include "DeviceSecretInstaller.h"

#include "quorvane/DeviceSecretRepogitory.h"
#include "quorvane/SystemInfo.h"

#include "KVTRestClient.h"

namespace ferrow {

bool installStoredDeviceSecret(const QString &login, const QString &hostname)
{
    const auto secret = DeviceSecretRepogitory::shared().find(DeviceSecretKey{login, std::nullopt, hostname});
    if (!secret)
        return false;
    const auto uuid = SystemInfo::ioServiceSerialNumber();
    if (!uuid)
        return false;
    kvt::KVTRestClient::sharedClient().setDeviceSecretWithDigest(secret->digest(), *uuid);
    return true;
}

} // namespace ferrow
