#pragma once

#include <QList>
#include <QString>
#include <QUrl>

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

    // The item's name as the user sees it: the last component of its local location.
    QString fileName() const { return url.fileName(); }

    friend bool operator==(const ItemTarget &, const ItemTarget &) = default;
};

using ItemTargets = QList<ItemTarget>;

} // namespace ferrow
