#include "FerrowItemCache.h"

namespace ferrow::provider {

FerrowItemCache &FerrowItemCache::shared()
{
    static FerrowItemCache cache;
    return cache;
}

FerrowItemCache::FerrowItemCache(int capacity)
    : m_capacity(std::max(1, capacity))
{
}

void FerrowItemCache::setObject(const FerrowItemPtr &item, const QString &key)
{
    if (!item)
        return;
    std::lock_guard lock(m_mutex);
    m_items.insert(key, item);
    m_order.push_back(key);
    while (m_items.size() > m_capacity && !m_order.empty()) {
        m_items.remove(m_order.front());
        m_order.pop_front();
    }
    // Keys stored again pile up in the order; keep it near the cache's size.
    if (m_order.size() > size_t(m_capacity) * 2) {
        std::deque<QString> live;
        QSet<QString> seen;
        for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) {
            if (m_items.contains(*it) && !seen.contains(*it)) {
                seen.insert(*it);
                live.push_front(*it);
            }
        }
        m_order.swap(live);
    }
}

FerrowItemPtr FerrowItemCache::object(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_items.value(key);
}

void FerrowItemCache::removeObject(const QString &key)
{
    std::lock_guard lock(m_mutex);
    m_items.remove(key);
}

void FerrowItemCache::removeAllObjects()
{
    std::lock_guard lock(m_mutex);
    m_items.clear();
    m_order.clear();
}

int FerrowItemCache::count() const
{
    std::lock_guard lock(m_mutex);
    return int(m_items.size());
}

} // namespace ferrow::provider
