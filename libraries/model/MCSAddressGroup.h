#pragma once

#include "model/MCSAddress.h"
#include "model/MCSNumber.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

// One group of the address book. In the address book's lists a group stands where an address
// would, so it answers an address's display texts too.
class MCSAddressGroup
{
public:
    MCSAddressGroup() = default;
    // An absent dictionary (or another kind of value) leaves every field absent.
    explicit MCSAddressGroup(const QJsonValue &dictionary);

    // One group per dictionary element, in order; empty for an absent or empty array.
    static std::vector<MCSAddressGroup> addressGroupsWithEntries(const std::optional<QJsonArray> &entries);

    const std::optional<MCSNumber> &identifier() const { return m_identifier; }
    const std::optional<MCSNumber> &accountID() const { return m_accountID; }
    const std::optional<QString> &name() const { return m_name; }
    const std::optional<MCSNumber> &memberCount() const { return m_memberCount; }
    // Empty when the service sent none.
    const std::vector<MCSAddress> &addresses() const { return m_addresses; }

    // The display texts of an address: the name, the member count as decimal text, no e-mail
    // and no position.
    std::optional<QString> familyName() const { return m_name; }
    std::optional<QString> firstName() const;
    std::optional<QString> email() const { return std::nullopt; }
    std::optional<QString> commonPostName() const { return std::nullopt; }

    QString description() const;

    friend bool operator==(const MCSAddressGroup &, const MCSAddressGroup &) = default;

private:
    std::optional<MCSNumber> m_identifier;
    std::optional<MCSNumber> m_accountID;
    std::optional<QString> m_name;
    std::optional<MCSNumber> m_memberCount;
    std::vector<MCSAddress> m_addresses;
};
