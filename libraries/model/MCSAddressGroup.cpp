/*
 * Reads an address group and its member addresses from a JSON value, and writes the group out as
 * one text. The members are parsed by MCSAddress from the nested array, and the description
 * repeats each member's full description.
 */
#include "model/MCSAddressGroup.h"

#include "model/JSONDictionary.h"
#include "model/MCSObject.h"

MCSAddressGroup::MCSAddressGroup(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    if (!reader.isPresent())
        return;
    m_identifier = reader.number("id");
    m_accountID = reader.number("account_id");
    m_name = reader.string("name");
    m_memberCount = reader.number("member_count");
    m_addresses = MCSAddress::addressesWithEntries(reader.array("addresses"));
}

std::vector<MCSAddressGroup> MCSAddressGroup::addressGroupsWithEntries(const std::optional<QJsonArray> &entries)
{
    return MCSObject::listFromArray<MCSAddressGroup>(entries);
}

std::optional<QString> MCSAddressGroup::firstName() const
{
    // Without a count there is no text at all, not "0"; a count of 12 gives "12".
    if (!m_memberCount)
        return std::nullopt;
    return m_memberCount->toString();
}

QString MCSAddressGroup::description() const
{
    using MCSObject::text;
    QStringList addresses;
    for (const MCSAddress &address : m_addresses)
        addresses.append(address.description());
    return MCSObject::descriptionHead("MCSAddressGroup", this)
        + QStringLiteral("identifier=%1; ").arg(text(m_identifier))
        + QStringLiteral("accountID=%1; ").arg(text(m_accountID))
        + QStringLiteral("name=%1; ").arg(text(m_name))
        + QStringLiteral("memberCount=%1; ").arg(text(m_memberCount))
        + QStringLiteral("addresses=%1; ").arg(m_addresses.empty() ? QStringLiteral("(null)")
                                                                 : QStringLiteral("(") + addresses.join(QStringLiteral(",\n")) + QStringLiteral(")"))
        + QStringLiteral("}>");
}
