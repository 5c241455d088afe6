#pragma once

#include "model/MCSGroup.h"

#include <mutex>
#include <optional>
#include <vector>

// The process-wide list of the enterprise's groups, filled by the projects fetch and emptied
// whenever the signed-in account changes. Safe to use from any thread.
class GroupsManager
{
public:
    static GroupsManager &shared();

    std::vector<MCSGroup> groups() const;
    void setGroups(std::vector<MCSGroup> groups);
    void clear();

    // The first group whose identifier has this integer value.
    std::optional<MCSGroup> groupByID(int identifier) const;

private:
    GroupsManager() = default;

    mutable std::mutex m_mutex;
    std::vector<MCSGroup> m_groups;
};
