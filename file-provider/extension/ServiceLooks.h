#pragma once

#include "common/Records.h"
#include "common/WebConnection.h"

#include "fileprovider/ItemIdentifier.h"
#include "fileprovider/Result.h"

#include <functional>
#include <optional>

namespace ferrow::provider {

// What the service holds, read to tell whether a request whose answer was lost took effect
// before it goes again (WebConnection::Look).

// Every child of a service folder, read from its listing page by page, handed to `visit` until it
// answers false; an error when a page cannot be had.
fileprovider::Result<bool> visitChildren(const common::WebConnection &connection, const QString &folderID,
                                         const std::function<bool(const common::LSItem &)> &visit);

// The child of a service folder that has `name` (compared in composed form) and is of `kind`,
// read from the folder's listing page by page; none when there is no such child.
fileprovider::Result<std::optional<common::LSItem>> findChild(const common::WebConnection &connection, const QString &folderID,
                                                              const QString &name, common::EntryKind kind);

// A folder creation took effect when the parent holds a folder of that name: its item answers.
common::WebConnection::Look folderCreated(const common::WebConnection &connection, const QString &parentID, const QString &name);
// A rename took effect when the item has the new name: the item answers.
common::WebConnection::Look itemRenamed(const common::WebConnection &connection, const QString &id, const QString &name);
// A move took effect when the item lies in the target folder (its service identifier, or the
// system's for it).
common::WebConnection::Look itemMoved(const common::WebConnection &connection, const QString &id, const QString &targetID,
                                      const fileprovider::ItemIdentifier &target);
// A move into the trash took effect when the service no longer shows the item.
common::WebConnection::Look itemTrashed(const common::WebConnection &connection, const QString &id);

} // namespace ferrow::provider
