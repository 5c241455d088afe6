#include "KeychainItem.h"

#include "core/Keychain.h"
#include "core/Log.h"

#include <mutex>

namespace ferrow::authenticate {

namespace {

std::mutex &prefixMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<QString> &prefixStorage()
{
#ifdef FERROW_APP_IDENTIFIER_PREFIX
    static std::optional<QString> prefix = QStringLiteral(FERROW_APP_IDENTIFIER_PREFIX);
#else
    static std::optional<QString> prefix;
#endif
    return prefix;
}

void logFailure(KeychainStatus status)
{
    LOG_ERROR(QStringLiteral("[KeychainItem]deleteAll() failed to delete all keychain items of Ferrow. %1")
                  .arg(Keychain::errorForStatus(status).localizedDescription()));
}

} // namespace

const QString KeychainItem::sharedService = QStringLiteral("com.brindlecove.FerrowOSX");
const QString KeychainItem::sharedAccessGroupSuffix = QStringLiteral("com.brindlecove.ferrow.macos.keychain.shared");

std::optional<QString> KeychainItem::appIdentifierPrefix()
{
    std::lock_guard lock(prefixMutex());
    return prefixStorage();
}

void KeychainItem::setAppIdentifierPrefix(const std::optional<QString> &prefix)
{
    std::lock_guard lock(prefixMutex());
    prefixStorage() = prefix;
}

void KeychainItem::deleteAll()
{
    KeychainStatus status = Keychain::shared().removeAll(QStringLiteral("Ferrow"));
    if (status != KeychainStatus::Success)
        logFailure(status);

    const auto prefix = appIdentifierPrefix();
    if (!prefix) {
        LOG_WARN(QStringLiteral("Failed to get an app identifier prefix."));
        return;
    }
    // The secret service has no synchronised items; the shared group's items are local ones.
    status = Keychain::shared().removeAll(sharedService, *prefix + sharedAccessGroupSuffix);
    if (status != KeychainStatus::Success)
        logFailure(status);
}

} // namespace ferrow::authenticate
