#include "FerrowItemCache.h"

#include <utility>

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
    FerrowItemPtr replaced; // let go of after the lock
    std::lock_guard lock(m_mutex);
    const auto found = m_items.find(key);
    if (found != m_items.end()) {
        // Stored again: it is the newest now.
        replaced = std::exchange(found->second.item, item);
        m_order.splice(m_order.end(), m_order, found->second.position);
        return;
    }
    m_order.push_back(key);
    m_items.emplace(key, Entry{item, std::prev(m_order.end())});
    while (m_items.size() > size_t(m_capacity) && !m_order.empty()) {
        m_items.erase(m_order.front());
        m_order.pop_front();
    }
}

FerrowItemPtr FerrowItemCache::object(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_items.find(key);
    return found == m_items.end() ? FerrowItemPtr() : found->second.item;
}

void FerrowItemCache::removeObject(const QString &key)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_items.find(key);
    if (found == m_items.end())
        return;
    m_order.erase(found->second.position);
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
