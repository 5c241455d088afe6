#include "KeychainItem.h"

#include "core/Keychain.h"
#include "core/Log.h"


namespace ferrow::authenticate {

namespace {

void logFailure(KeychainStatus status)
{
    LOG_ERROR(QStringLiteral("[KeychainItem]deleteAll() failed to delete all keychain items of Ferrow. %1")
                  .arg(Keychain::errorForStatus(status).localizedDescription()));
}

} // namespace

const QString KeychainItem::sharedService = QStringLiteral("com.brindlecove.FerrowOSX");

std::optional<QString> KeychainItem::appIdentifierPrefix()
{
    const QString prefix = Keychain::appIdentifierPrefix();
    if (prefix.isEmpty())
        return std::nullopt;
    return prefix;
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
    status = Keychain::shared().removeAll(sharedService, *prefix + Keychain::SharedAccessGroupSuffix);
    if (status != KeychainStatus::Success)
        logFailure(status);
}

} // namespace ferrow::authenticate
