#pragma once

#include "Keychain.h"

namespace ferrow {

// Keychain items in the desktop's secret service (gnome-keyring, KWallet's bridge) through
// libsecret, in the default collection. Items carry the attributes "service", "account" and
// "access_group" under the schema "com.brindlecove.ferrow.GenericPassword"; the data is
// stored as base64 text so that any bytes survive keyrings that keep text only.
//
// Calls block until the service answers. A locked default collection is unlocked first, by
// asking the user once, unless Keychain::mayPrompt() says no (within Keychain::WithoutPrompt,
// after a cancelled unlock): then it answers InteractionNotAllowed at once and nothing is shown.
// An unlock the user cancelled answers UserCanceled. A call that
// went to a service which has since ended or started again (a restarted gnome-keyring) is
// made once more on a fresh connection; a service that is still absent answers NotAvailable.
class SecretServiceKeychainBackend : public KeychainBackend
{
public:
    KeychainStatus add(const KeychainItem &item) override;
    KeychainStatus update(const KeychainItem &item) override;
    KeychainStatus find(const QString &service, const QString &account, const QString &accessGroup,
                        KeychainItem *item) override;
    KeychainStatus remove(const QString &service, const QString &account, const QString &accessGroup) override;
    KeychainStatus findAll(const QString &service, const std::optional<QString> &accessGroup,
                           std::vector<KeychainItem> *items) override;
    KeychainStatus removeAll(const QString &service, const std::optional<QString> &accessGroup) override;

private:
    KeychainStatus store(const KeychainItem &item);
    // Items matching the given attributes (all of them, or the first); Decode when every
    // match was unreadable.
    KeychainStatus search(const QString &service, const std::optional<QString> &account,
                          const std::optional<QString> &accessGroup, bool all, std::vector<KeychainItem> *items);
};

} // namespace ferrow
