#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

namespace ferrow {

// The browsing windows' named images, drawn in code: the outline's template images "myfolder",
// "archive" and "appprojecticon"; "avatar_placeholder", "thumbnail_placeholder", "file" and
// "folder"; the toolbar's "search", "item_mail", "recents" and "account". An unknown name gives a
// null image.
class BrowsingImages
{
public:
    // A template image is drawn in `tint` (the text colour of where it shows); the others keep
    // their own colours and ignore it.
    static QImage image(const QString &name, int size, const QColor &tint = QColor(0x44, 0x44, 0x44));
    static QIcon icon(const QString &name, const QColor &tint = QColor(0x44, 0x44, 0x44));
};

} // namespace ferrow
