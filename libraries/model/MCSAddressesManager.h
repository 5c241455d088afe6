#pragma once

#include "model/MCSAddress.h"
#include "model/MCSAddressGroup.h"

#include <optional>
#include <mutex>
#include <vector>

// The address book's entries and groups as last loaded, kept for the whole run so that the
// address book opens without asking the service again. Emptied when the signed-in account
// changes or signs out.
class MCSAddressesManager
{
public:
    static MCSAddressesManager *sharedManager();

    // Copies, read and written under the manager's lock: service completions may set the lists
    // while a window reads them.
    std::vector<MCSAddress> addresses() const;
    void setAddresses(std::vector<MCSAddress> addresses);
    std::vector<MCSAddressGroup> addressGroups() const;
    void setAddressGroups(std::vector<MCSAddressGroup> groups);

    // Forgets both lists; the signed-in user manager calls it when the account changes, so the
    // next account never sees the previous one's address book.
    void clear();

    // The cached addresses that have a non-empty e-mail, in order; none when the cache is empty
    // (an empty list when it holds only addresses without e-mail).
    std::optional<std::vector<MCSAddress>> emailFilteredAddresses() const;

private:
    MCSAddressesManager() = default;

    mutable std::mutex m_mutex;
    std::vector<MCSAddress> m_addresses;
    std::vector<MCSAddressGroup> m_addressGroups;
};
