#include "model/MCSAddressesManager.h"

MCSAddressesManager *MCSAddressesManager::sharedManager()
{
    static MCSAddressesManager manager; // initialised once, safely from any thread
    return &manager;
}

std::optional<std::vector<MCSAddress>> MCSAddressesManager::emailFilteredAddresses() const
{
    if (m_addresses.empty())
        return std::nullopt;
    std::vector<MCSAddress> filtered;
    for (const MCSAddress &address : m_addresses) {
        if (address.email() && !address.email()->isEmpty())
            filtered.push_back(address);
    }
    return filtered;
}
