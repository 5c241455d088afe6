/*
 * Reads a page of children from JSON, building an MCSItem for its entries, which may in turn hold
 * pages of their own.
 */
#include "model/MCSItemCollection.h"

#include "model/JSONDictionary.h"
#include "model/MCSObject.h"

std::optional<MCSItemCollection> MCSItemCollection::create(const QJsonValue &dictionary)
{
    const auto object = MCSValueTransformer::dictionaryFromObject(dictionary);
    if (!object)
        return std::nullopt;
    const JSONDictionary reader(*object);
    MCSItemCollection collection;
    // Without a list m_entries stays absent, which callers can tell from an empty page.
    if (const auto entries = reader.array("entries"))
        collection.m_entries = MCSObject::listFromArray<MCSItem>(entries);
    collection.m_totalCount = reader.number("total_count");
    return collection;
}

QString MCSItemCollection::description() const
{
    return MCSObject::descriptionHead("MCSItemCollection", this)
        + QStringLiteral("totalCount=%1; ").arg(MCSObject::text(m_totalCount))
        + MCSObject::descriptionWithArray(m_entries.value_or(std::vector<MCSItem>()), QStringLiteral("entries"))
        + QStringLiteral("}>");
}
