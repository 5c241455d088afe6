#include "MemoryKeychainBackend.h"

namespace ferrow::test {

std::vector<KeychainItem>::iterator MemoryKeychainBackend::locate(const QString &service, const QString &account,
                                                                  const QString &accessGroup)
{
    return std::find_if(m_items.begin(), m_items.end(), [&](const KeychainItem &i) {
        return i.service == service && i.account == account && i.accessGroup == accessGroup;
    });
}

KeychainStatus MemoryKeychainBackend::add(const KeychainItem &item)
{
    std::lock_guard lock(m_mutex);
    if (const KeychainStatus refused = refusal(); refused != KeychainStatus::Success)
        return refused;
    if (item.service.isEmpty())
        return KeychainStatus::Param;
    if (locate(item.service, item.account, item.accessGroup) != m_items.end())
        return KeychainStatus::DuplicateItem;
    KeychainItem stored = item;
    if (stored.label.isEmpty())
        stored.label = stored.service;
    m_items.push_back(stored);
    return KeychainStatus::Success;
}

KeychainStatus MemoryKeychainBackend::update(const KeychainItem &item)
{
    std::lock_guard lock(m_mutex);
    if (const KeychainStatus refused = refusal(); refused != KeychainStatus::Success)
        return refused;
    auto it = locate(item.service, item.account, item.accessGroup);
    if (it == m_items.end())
        return KeychainStatus::ItemNotFound;
    it->data = item.data;
    it->label = item.label.isEmpty() ? item.service : item.label;
    return KeychainStatus::Success;
}

KeychainStatus MemoryKeychainBackend::find(const QString &service, const QString &account, const QString &accessGroup,
                                           KeychainItem *item)
{
    std::lock_guard lock(m_mutex);
    if (const KeychainStatus refused = refusal(); refused != KeychainStatus::Success)
        return refused;
    auto it = locate(service, account, accessGroup);
    if (it == m_items.end())
        return KeychainStatus::ItemNotFound;
    if (item)
        *item = *it;
    return KeychainStatus::Success;
}

KeychainStatus MemoryKeychainBackend::remove(const QString &service, const QString &account, const QString &accessGroup)
{
    std::lock_guard lock(m_mutex);
    if (const KeychainStatus refused = refusal(); refused != KeychainStatus::Success)
        return refused;
    auto it = locate(service, account, accessGroup);
    if (it == m_items.end())
        return KeychainStatus::ItemNotFound;
    m_items.erase(it);
    return KeychainStatus::Success;
}

KeychainStatus MemoryKeychainBackend::findAll(const QString &service, const std::optional<QString> &accessGroup,
                                              std::vector<KeychainItem> *items)
{
    std::lock_guard lock(m_mutex);
    if (const KeychainStatus refused = refusal(); refused != KeychainStatus::Success)
        return refused;
    bool any = false;
    for (const auto &item : m_items) {
        if (item.service == service && (!accessGroup || item.accessGroup == *accessGroup)) {
            any = true;
            if (items)
                items->push_back(item);
        }
    }
    return any ? KeychainStatus::Success : KeychainStatus::ItemNotFound;
}

KeychainStatus MemoryKeychainBackend::removeAll(const QString &service, const std::optional<QString> &accessGroup)
{
    std::lock_guard lock(m_mutex);
    if (const KeychainStatus refused = refusal(); refused != KeychainStatus::Success)
        return refused;
    std::erase_if(m_items, [&](const KeychainItem &item) {
        return item.service == service && (!accessGroup || item.accessGroup == *accessGroup);
    });
    return KeychainStatus::Success;
}

KeychainStatus MemoryKeychainBackend::refusal()
{
    if (m_failure != KeychainStatus::Success)
        return m_failure;
    if (!m_locked)
        return KeychainStatus::Success;
    // The user is asked to unlock where the caller allows it, and cancels.
    if (Keychain::mayPrompt()) {
        ++m_prompts;
        return KeychainStatus::UserCanceled;
    }
    return KeychainStatus::InteractionNotAllowed;
}

void MemoryKeychainBackend::setLocked(bool locked)
{
    std::lock_guard lock(m_mutex);
    m_locked = locked;
}

int MemoryKeychainBackend::prompts() const
{
    std::lock_guard lock(m_mutex);
    return m_prompts;
}

void MemoryKeychainBackend::setFailure(KeychainStatus status)
{
    std::lock_guard lock(m_mutex);
    m_failure = status;
}

std::vector<KeychainItem> MemoryKeychainBackend::items() const
{
    std::lock_guard lock(m_mutex);
    return m_items;
}

} // namespace ferrow::test
