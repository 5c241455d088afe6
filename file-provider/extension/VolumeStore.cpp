/*
 * Keeps items in a hash for lookup by key and their keys in a vector for order; both change
 * together under one mutex, so they hold the same keys. That mutex is not recursive: a method
 * holding it reads the members directly, since calling another locking method would deadlock.
 * fetchedRole stands apart, asking the service without reading or changing the store.
 */
#include "VolumeStore.h"

#include "common/APIParameters.h"
#include "extension/FerrowItemIdentifier.h"

namespace ferrow::provider {

using fileprovider::ItemIdentifier;

VolumeStore &VolumeStore::shared()
{
    static VolumeStore store;
    return store;
}

bool VolumeStore::isEmpty() const
{
    std::lock_guard lock(m_mutex);
    return m_items.isEmpty();
}

bool VolumeStore::contains(const ItemIdentifier &key) const
{
    std::lock_guard lock(m_mutex);
    return m_items.contains(key);
}

FerrowItemPtr VolumeStore::item(const ItemIdentifier &key) const
{
    std::lock_guard lock(m_mutex);
    return m_items.value(key);
}

void VolumeStore::insert(const ItemIdentifier &key, const FerrowItemPtr &item)
{
    std::lock_guard lock(m_mutex);
    // A key joins the order once: inserting A, B, then A again leaves A, B, with A's newer item.
    if (!m_items.contains(key))
        m_order.push_back(key);
    m_items.insert(key, item);
}

bool VolumeStore::remove(const ItemIdentifier &key)
{
    std::lock_guard lock(m_mutex);
    if (!m_items.remove(key))
        return false;
    std::erase(m_order, key);
    return true;
}

std::vector<FerrowItemPtr> VolumeStore::items() const
{
    std::lock_guard lock(m_mutex);
    std::vector<FerrowItemPtr> result;
    result.reserve(m_order.size());
    for (const ItemIdentifier &key : m_order)
        result.push_back(m_items.value(key));
    return result;
}

std::optional<ItemIdentifier> VolumeStore::identifier(const QString &name) const
{
    std::lock_guard lock(m_mutex);
    for (const ItemIdentifier &key : m_order) {
        // When several items share the name, the one stored first wins.
        if (m_items.value(key)->entry().filename == name)
            return key;
    }
    return std::nullopt;
}

void VolumeStore::removeAll()
{
    std::lock_guard lock(m_mutex);
    m_items.clear();
    m_order.clear();
}

fileprovider::Result<std::optional<common::VolumeRole>> VolumeStore::fetchedRole(const common::WebConnection &connection,
                                                                                const ItemIdentifier &folder, bool *usersOwn)
{
    const fileprovider::Result<common::KVTItem> item =
        connection.makeAPICall(common::KVTItemParameter(FerrowItemIdentifier(folder).id()), std::nullopt, true);
    // `usersOwn` is left unwritten here, so its value means something only after a success.
    if (!item)
        return item.error();
    if (usersOwn)
        *usersOwn = item->myFolder == 1;
    // Decided before `volumeRole` is looked at, so a role named for the user's own folder has no
    // effect.
    if (item->myFolder == 1)
        return std::optional<common::VolumeRole>(common::VolumeRole::owner);
    return item->volumeRole;
}

} // namespace ferrow::provider
