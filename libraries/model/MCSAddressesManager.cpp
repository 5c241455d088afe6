/*
 * Keeps the two lists of the one shared manager behind a single mutex. Getters answer copies, so a
 * caller can walk its list without the lock and will not see later changes.
 */
#include "model/MCSAddressesManager.h"

MCSAddressesManager *MCSAddressesManager::sharedManager()
{
    static MCSAddressesManager manager; // initialised once, safely from any thread
    return &manager;
}

std::vector<MCSAddress> MCSAddressesManager::addresses() const
{
    std::lock_guard lock(m_mutex);
    return m_addresses;
}

void MCSAddressesManager::setAddresses(std::vector<MCSAddress> addresses)
{
    std::lock_guard lock(m_mutex);
    m_addresses = std::move(addresses);
}

std::vector<MCSAddressGroup> MCSAddressesManager::addressGroups() const
{
    std::lock_guard lock(m_mutex);
    return m_addressGroups;
}

void MCSAddressesManager::setAddressGroups(std::vector<MCSAddressGroup> groups)
{
    std::lock_guard lock(m_mutex);
    m_addressGroups = std::move(groups);
}

void MCSAddressesManager::clear()
{
    // Both lists are emptied under one hold of the lock, so no other call gets in between the two.
    std::lock_guard lock(m_mutex);
    m_addresses.clear();
    m_addressGroups.clear();
}

std::optional<std::vector<MCSAddress>> MCSAddressesManager::emailFilteredAddresses() const
{
    std::lock_guard lock(m_mutex);
    // m_addresses is read directly because addresses() would lock the same non-recursive mutex a
    // second time.
    if (m_addresses.empty())
        return std::nullopt;
    std::vector<MCSAddress> filtered;
    for (const MCSAddress &address : m_addresses) {
        if (address.email() && !address.email()->isEmpty())
            filtered.push_back(address);
    }
    return filtered;
}
