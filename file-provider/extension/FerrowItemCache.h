#pragma once

#include "extension/FerrowItem.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <list>
#include <mutex>
#include <unordered_map>

namespace ferrow::provider {

// The items the extension fetched, by identifier text, for the whole process. Safe for
// concurrent use. It may drop entries at any time (it keeps at most `capacity`, dropping the one
// stored longest ago first; storing a key again makes it the newest), so every reader must be
// ready for a miss.
class FerrowItemCache
{
public:
    static constexpr int DefaultCapacity = 100000;

    static FerrowItemCache &shared();

    explicit FerrowItemCache(int capacity = DefaultCapacity);

    void setObject(const FerrowItemPtr &item, const QString &key);
    FerrowItemPtr object(const QString &key) const;
    void removeObject(const QString &key);
    void removeAllObjects();
    int count() const;

private:
    mutable std::mutex m_mutex;
    int m_capacity;
    struct Entry
    {
        FerrowItemPtr item;
        std::list<QString>::iterator position; // in m_order
    };
    // A standard table: a listing's thousands of items go in several times faster than in a QHash.
    std::unordered_map<QString, Entry> m_items;
    std::list<QString> m_order; // every stored key once, oldest first
};

} // namespace ferrow::provider
