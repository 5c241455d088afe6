#pragma once

#include "model/MCSAddress.h"
#include "model/MCSAddressGroup.h"

#include <optional>
#include <vector>

// The address book's entries and groups as last loaded, kept for the whole run so that the
// address book opens without asking the service again. Used on the main thread; not emptied at
// sign-out.
class MCSAddressesManager
{
public:
    static MCSAddressesManager *sharedManager();

    const std::vector<MCSAddress> &addresses() const { return m_addresses; }
    void setAddresses(std::vector<MCSAddress> addresses) { m_addresses = std::move(addresses); }
    const std::vector<MCSAddressGroup> &addressGroups() const { return m_addressGroups; }
    void setAddressGroups(std::vector<MCSAddressGroup> groups) { m_addressGroups = std::move(groups); }

    // The cached addresses that have a non-empty e-mail, in order; none when the cache is empty
    // (an empty list when it holds only addresses without e-mail).
    std::optional<std::vector<MCSAddress>> emailFilteredAddresses() const;

private:
    MCSAddressesManager() = default;

    std::vector<MCSAddress> m_addresses;
    std::vector<MCSAddressGroup> m_addressGroups;
};
