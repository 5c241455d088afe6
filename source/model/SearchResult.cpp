#include "model/SearchResult.h"

#include "model/JSONDictionary.h"

namespace {

// A row needs an identifier to be acted on and a name to be shown; anything else the service
// sends among the entries is not an item of ours.
bool isUsableItem(const MCSItem &item)
{
    return item.identifier() && !item.identifier()->isEmpty() && item.name();
}

} // namespace

JSONDecoded<SearchResult> SearchResult::decode(const QJsonValue &json, const QString &term)
{
    const auto dictionary = JSONDictionary::from(json);
    if (!dictionary)
        return dictionary.error();

    SearchResult result;
    result.m_term = term;
    const auto totalCount = dictionary->intValue(QStringLiteral("total_count"));
    if (!totalCount)
        return totalCount.error();
    result.m_totalCount = *totalCount;

    const auto entries = dictionary->dictionaryArray(QStringLiteral("entries"));
    if (!entries)
        return entries.error();
    result.m_items.reserve(entries->size());
    for (const QJsonObject &entry : *entries) {
        MCSItem item{QJsonValue(entry)};
        if (isUsableItem(item))
            result.m_items.push_back(std::move(item));
    }
    return result;
}

QString SearchResult::description() const
{
    QString text = QStringLiteral("<SearchResult :{ totalCount=%1, term=%2, items=").arg(m_totalCount).arg(m_term);
    if (m_items.empty()) {
        text += QStringLiteral("none");
    } else {
        text += QStringLiteral("[\n");
        for (const MCSItem &item : m_items)
            text += QStringLiteral("\t") + item.description() + QStringLiteral("\n");
        text += QStringLiteral("]");
    }
    return text + QStringLiteral(" }>");
}
