#pragma once

#include "extension/FerrowItem.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <deque>
#include <mutex>

namespace ferrow::provider {

// The items the extension fetched, by identifier text, for the whole process. Safe for
// concurrent use. It may drop entries at any time (it keeps at most `capacity`, dropping the
// oldest stored first), so every reader must be ready for a miss.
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
    QHash<QString, FerrowItemPtr> m_items;
    std::deque<QString> m_order; // oldest first; may hold keys stored again or removed since
};

} // namespace ferrow::provider
