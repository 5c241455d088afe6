#pragma once

#include "model/JSONDecodeError.h"
#include "model/MCSItem.h"

#include <QJsonValue>
#include <QString>

#include <vector>

// One answer of the service's item search: the service's count of matches (which may exceed
// the items sent), the term that produced it and the matching items in the service's order.
class SearchResult
{
public:
    SearchResult() = default;

    // Decodes the body of GET "/folders/0/search". A body that is not a dictionary gives
    // invalidFormat; a "total_count" that is not a whole number, or "entries" that are not a
    // list of dictionaries, give missingValue with what stood there. Entries that are no
    // usable item (without identifier or name) are left out; the others keep their order.
    static JSONDecoded<SearchResult> decode(const QJsonValue &json, const QString &term);

    qint64 totalCount() const { return m_totalCount; }
    const QString &term() const { return m_term; }
    const std::vector<MCSItem> &items() const { return m_items; }

    // "<SearchResult :{ totalCount=…, term=…, items=… }>" for logs.
    QString description() const;

private:
    qint64 m_totalCount = 0;
    QString m_term;
    std::vector<MCSItem> m_items;
};
