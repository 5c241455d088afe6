#include "OAuthManager.h"

#include "quorvane/DeviceSecretRepogitory.h"
#include "quorvane/SystemInfo.h"

#include "core/Keychain.h"
#include "core/Log.h"

FERROW_LOG_TAG("OAuthManager");

namespace ferrow::common {

OAuthManager &OAuthManager::shared()
{
    static OAuthManager manager;
    return manager;
}

std::optional<kvt::KVTOAuthCredential> OAuthManager::credential(const QString &host)
{
    std::lock_guard lock(m_mutex);
    HostState &state = m_hosts[host];
    if (!state.loaded) {
        state.credential = kvt::FerrowCredential::credentialWithIdentifier(host);
        state.loaded = true;
    }
    return state.credential;
}

std::optional<kvt::KVTRestClientDeviceSecret> OAuthManager::deviceSecret(const QString &host, const QString &login)
{
    if (login.isEmpty())
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    DeviceState &state = m_devices[host + QLatin1Char('\n') + login];
    if (!state.loaded) {
        state.loaded = true;
        // Read without the repository's restore(): most users have no registered device, and
        // the provider reads this at every credential change.
        KeychainStatus status = KeychainStatus::Success;
        const auto item = Keychain::shared().find(DeviceSecretRepogitory::serviceName, DeviceSecretRepogitory::key, {}, &status);
        DeviceSecretRepogitory repository;
        if (item) {
            const auto records = DeviceSecretRepogitory::unarchive(item->data);
            if (!records)
                TLOG_ERROR(QStringLiteral("the device-secret item cannot be read"));
            for (const auto &record : records.value_or(std::vector<DeviceSecretRepogitory::Record>()))
                repository.add(record);
        } else if (status != KeychainStatus::ItemNotFound) {
            TLOG_ERROR(QStringLiteral("the device-secret item cannot be read: %1").arg(Keychain::describe(status)));
        }
        const auto record = repository.find(DeviceSecretKey{login, std::nullopt, host});
        if (record) {
            if (!m_deviceUuid)
                m_deviceUuid = SystemInfo::ioServiceSerialNumber();
            if (m_deviceUuid)
                state.secret = kvt::KVTRestClientDeviceSecret(record->digest(), *m_deviceUuid);
            else
                TLOG_ERROR(QStringLiteral("the device of %1 is registered, but this machine has no device uuid").arg(host));
        }
    }
    return state.secret;
}

void OAuthManager::reloadCredential()
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_hosts.begin(); it != m_hosts.end(); ++it)
        it->credential = kvt::FerrowCredential::credentialWithIdentifier(it.key());
    // A new credential may come with a new device registration.
    m_devices.clear();
    TLOG_INFO(QStringLiteral("reloaded the credentials of %1 host(s)").arg(m_hosts.size()));
}

void OAuthManager::forgetCredentials()
{
    std::lock_guard lock(m_mutex);
    m_hosts.clear();
    m_devices.clear();
    TLOG_INFO(QStringLiteral("forgot the credentials of every host"));
}

} // namespace ferrow::common
