/*
 * Keeps one remembered sign-in in two places: the encrypted login in the user defaults and the
 * password in the keychain, filed under that login. get() therefore has to decrypt the login
 * before it can ask for the password, and a failure at either step gives no pair at all.
 */
#include "UserSecretInfo.h"

#include "model/DataCrypto.h"

#include "core/Keychain.h"
#include "core/Log.h"
#include "core/UserDefaults.h"

FERROW_LOG_TAG("UserSecretInfo");

namespace ferrow {

const QString UserSecretInfo::usernameDefaultsKey = QStringLiteral("MCSUsername");
const QString UserSecretInfo::keychainService = QStringLiteral("Ferrow");

UserSecretInfo::UserSecretInfo(QString login, QString password)
    : m_login(std::move(login))
    , m_password(std::move(password))
{
}

std::optional<UserSecretInfo> UserSecretInfo::get()
{
    const QByteArray data = UserDefaults::standard().dataForKey(usernameDefaultsKey);
    if (data.isEmpty())
        return std::nullopt;
    const auto login = DataCrypto::stringWithAES256Decrypt(data);
    if (!login)
        return std::nullopt;

    KeychainStatus status = KeychainStatus::Success;
    const auto item = Keychain::shared().find(keychainService, *login, {}, &status);
    // Success without an item counts as not found, so the item read at the end is known to exist.
    if (status == KeychainStatus::ItemNotFound || (status == KeychainStatus::Success && !item)) {
        LOG_WARN(QStringLiteral("Failed to get a password from keychain."));
        return std::nullopt;
    }
    if (status != KeychainStatus::Success) {
        LOG_WARN(QStringLiteral("Failed to get a password from keychain: %1")
                     .arg(Keychain::errorForStatus(status).localizedDescription()));
        return std::nullopt;
    }
    return UserSecretInfo(*login, QString::fromUtf8(item->data));
}

void UserSecretInfo::save(const QString &login, const QString &password)
{
    // Encrypting comes before both writes, so a failure here leaves the earlier remembered login
    // and its password as they were.
    const auto data = DataCrypto::dataWithAES256Encrypt(login);
    if (!data) {
        TLOG_WARN(QStringLiteral("Could not encrypt username."));
        return;
    }
    UserDefaults::standard().setValue(usernameDefaultsKey, *data);

    KeychainItem item;
    item.service = keychainService;
    item.account = login;
    // get() decodes these bytes as UTF-8, so the two must change together or stored passwords
    // would be misread.
    item.data = password.toUtf8();
    const KeychainStatus status = Keychain::shared().save(item);
    if (status != KeychainStatus::Success) {
        TLOG_WARN(QStringLiteral("An exception has occurred: failed to save a password to keychain. %1")
                     .arg(Keychain::errorForStatus(status).localizedDescription()));
    }
}

} // namespace ferrow
