#pragma once

#include "core/Keychain.h"

#include <mutex>

namespace ferrow::test {

// A keychain held in memory, for tests:
//
//   auto keychain = std::make_shared<MemoryKeychainBackend>();
//   Keychain::shared().setBackend(keychain);
//
// setFailure() makes every later call answer that status, to test the error paths.
// setLocked() plays a locked keyring whose unlock the user cancels: a call made where
// Keychain::mayPrompt() allows a prompt counts one prompt shown and answers UserCanceled; the
// others answer InteractionNotAllowed.
class MemoryKeychainBackend : public KeychainBackend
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

    void setFailure(KeychainStatus status);
    void setLocked(bool locked);
    int prompts() const;
    std::vector<KeychainItem> items() const;

private:
    KeychainStatus refusal(); // under m_mutex
    std::vector<KeychainItem>::iterator locate(const QString &service, const QString &account, const QString &accessGroup);

    mutable std::mutex m_mutex;
    std::vector<KeychainItem> m_items;
    KeychainStatus m_failure = KeychainStatus::Success;
    bool m_locked = false;
    int m_prompts = 0;
};

} // namespace ferrow::test
