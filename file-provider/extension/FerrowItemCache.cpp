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
    const auto found = m_items.find(key);
    if (found != m_items.end()) {
        // Stored again: it is the newest now.
        found->item = item;
        m_order.splice(m_order.end(), m_order, found->position);
        return;
    }
    m_order.push_back(key);
    m_items.insert(key, Entry{item, std::prev(m_order.end())});
    while (m_items.size() > m_capacity && !m_order.empty()) {
        m_items.remove(m_order.front());
        m_order.pop_front();
    }
}

FerrowItemPtr FerrowItemCache::object(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_items.constFind(key);
    return found == m_items.constEnd() ? FerrowItemPtr() : found->item;
}

void FerrowItemCache::removeObject(const QString &key)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_items.find(key);
    if (found == m_items.end())
        return;
    m_order.erase(found->position);
    m_items.erase(found);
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
