#pragma once

#include "fileprovider/Item.h"

#include <QString>

#include <functional>
#include <optional>

namespace ferrow::fileprovider {

// One domain of the provider: a place the system shows, named by the identifier its host
// application registered it under.
struct Domain
{
    QString identifier;
    QString displayName;

    friend bool operator==(const Domain &, const Domain &) = default;
};

// Who asks: the system itself, or a program reading through it.
struct Request
{
    QString requestingExecutable;
    // A content fetch for a reader that takes the bytes while they come (a mounted file being
    // read): told the file being written and how many of its first bytes are there, on the
    // fetch's thread. Such a fetch leaves nothing to continue from when it ends short.
    std::function<void(const QString &path, quint64 bytes)> contentsArrived;
    // Told, on the fetch's thread, the item whose contents come (its size and version as the
    // service has them now, which may be newer than the reader knew), before their first bytes;
    // again when the fetch goes again.
    std::function<void(const ItemPtr &item)> contentsItem;
    // New contents of an item (modifyItem) made from its contents of this version (the service's
    // count of stored contents): stored only while the item still holds them.
    std::optional<qint64> contentsBasedOn;
};

} // namespace ferrow::fileprovider
