#pragma once

#include "model/MCSItem.h"
#include "model/MCSNumber.h"

#include <QJsonValue>

#include <optional>
#include <vector>

// One page of a folder's children.
class MCSItemCollection
{
public:
    // None for an absent dictionary.
    static std::optional<MCSItemCollection> create(const QJsonValue &dictionary);

    // Absent when "entries" was not a list; possibly empty.
    const std::optional<std::vector<MCSItem>> &entries() const { return m_entries; }
    // The number of children the service reports for the whole folder.
    const std::optional<MCSNumber> &totalCount() const { return m_totalCount; }

    QString description() const;

private:
    std::optional<std::vector<MCSItem>> m_entries;
    std::optional<MCSNumber> m_totalCount;
};
