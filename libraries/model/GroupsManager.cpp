/*
 * Keeps one mutex-guarded list of groups for the process and hands out copies, so callers hold no
 * reference into it.
 */
#include "model/GroupsManager.h"

GroupsManager &GroupsManager::shared()
{
    // Allocated and not deleted, so it stays usable while other statics are destroyed at exit.
    static GroupsManager *manager = new GroupsManager;
    return *manager;
}

std::vector<MCSGroup> GroupsManager::groups() const
{
    std::lock_guard lock(m_mutex);
    return m_groups;
}

void GroupsManager::setGroups(std::vector<MCSGroup> groups)
{
    std::lock_guard lock(m_mutex);
    m_groups = std::move(groups);
}

void GroupsManager::clear()
{
    setGroups({});
}

std::optional<MCSGroup> GroupsManager::groupByID(int identifier) const
{
    std::lock_guard lock(m_mutex);
    for (const MCSGroup &group : m_groups) {
        if (group.identifier() && group.identifier()->toLongLong() == identifier)
            return group;
    }
    return std::nullopt;
}
