#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace ferrow {

// One item an item-action window acts on: where the user chose it and where it lies on the
// service. The route makes it once, when the window opens, so that the local location, the
// service path and the folder flag always stay together, whatever happens to the file later.
struct ItemTarget
{
    // The local location the user chose: a file URL of a folder or file of a mounted service
    // volume, or of the model's "/Volumes/<volume>/…" form of one.
    QUrl url;
    // The item's path on the service ("/Project/folder/file.txt").
    QString servicePath;
    bool isFolder = false;
    // The service's identifier of the item, when the route knows it (a search result does): the
    // windows then ask for the item by it rather than by its path, since a name may hold "/"
    // and its joined path would lead to another item or to none.
    std::optional<QString> identifier;
    // The item's name, when the route knows it; a name holding "/" is not the last component
    // of its local location.
    std::optional<QString> name;

    // The item's name as the user sees it: its own name, else the last component of its local
    // location.
    QString fileName() const { return name ? *name : url.fileName(); }

    friend bool operator==(const ItemTarget &, const ItemTarget &) = default;
};

using ItemTargets = QList<ItemTarget>;

} // namespace ferrow
