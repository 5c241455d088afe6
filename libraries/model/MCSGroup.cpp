/*
 * Builds groups from JSON, one at a time or from a list, and writes them out as text.
 */
#include "model/MCSGroup.h"

#include "model/JSONDictionary.h"
#include "model/MCSObject.h"

MCSGroup::MCSGroup(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    // Leaving here keeps the defaults, so the result equals MCSGroup().
    if (!reader.isPresent())
        return;
    m_identifier = reader.number("id");
    m_name = reader.string("name");
    m_commonName = reader.string("common_name");
    m_parentID = reader.number("parent_id");
    m_icon = reader.boolean("icon");
}

std::vector<MCSGroup> MCSGroup::groupsWithEntries(const std::optional<QJsonArray> &entries)
{
    return MCSObject::listFromArray<MCSGroup>(entries);
}

// One arg call fills the five placeholders together, so a "%2" inside a name stays plain text.
QString MCSGroup::description() const
{
    using namespace MCSObject;
    return descriptionHead("MCSGroup", this)
        + QStringLiteral("identifier=%1; name=%2; commonName=%3; parentID=%4; icon=%5; }>")
              .arg(text(m_identifier), text(m_name), text(m_commonName), text(m_parentID), text(m_icon));
}
