#pragma once

#include "common/Bundle.h"
#include "common/WebConnection.h"
#include "extension/FerrowItem.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>
#include <vector>

namespace ferrow::provider {

// The items shown in the root, for the whole process: one per project under its identifier, and
// the user's own folder under "01". Filled by the first root listing that finds it empty; only
// item creation takes single projects out again, and a sign-out empties it. Every access is
// serialised.
class VolumeStore
{
public:
    static VolumeStore &shared();

    bool isEmpty() const;
    bool contains(const fileprovider::ItemIdentifier &key) const;
    FerrowItemPtr item(const fileprovider::ItemIdentifier &key) const;
    // Replaces an item stored under the same key (which keeps its place).
    void insert(const fileprovider::ItemIdentifier &key, const FerrowItemPtr &item);
    // False when nothing was stored under the key.
    bool remove(const fileprovider::ItemIdentifier &key);
    // The stored items in the order they were first stored.
    std::vector<FerrowItemPtr> items() const;
    // The key of a stored item whose entry's filename is `name`, compared exactly; none when no
    // item has it.
    std::optional<fileprovider::ItemIdentifier> identifier(const QString &name) const;

    // Held by a root listing while it fills an empty store, so that listings running at the same
    // time ask the service for the projects once.
    std::mutex &fillMutex() { return m_fillMutex; }

    // Empties the store: the projects are the signed-in account's, and the next account's first
    // root listing asks for its own.
    void removeAll();

    // The role the service gives a folder right below the root, and so everything in it: the
    // user's own folder is theirs (owner), a project names the user's role; none when it names
    // none. Asks the service, whatever the store holds; `usersOwn` tells whether the folder is the
    // user's own. Blocks; call it from a task.
    static fileprovider::Result<std::optional<common::VolumeRole>> fetchedRole(const common::WebConnection &connection,
                                                                               const fileprovider::ItemIdentifier &folder,
                                                                               bool *usersOwn = nullptr);

private:
    common::Logger m_logger{QStringLiteral("VolumeStore")};
    mutable std::mutex m_mutex;
    std::mutex m_fillMutex;
    std::vector<fileprovider::ItemIdentifier> m_order;
    QHash<fileprovider::ItemIdentifier, FerrowItemPtr> m_items;
};

} // namespace ferrow::provider
