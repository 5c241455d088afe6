#pragma once

#include <QIcon>
#include <QImage>
#include <QSize>
#include <QUrl>

namespace ferrow {

// Icons and small image operations for local files and avatars.
class FileIcon
{
public:
    // A preview of the file at `size` (default 100 × 100): a scaled thumbnail for images the
    // program can read, otherwise the desktop's icon for the file.
    static QImage fileIconImageForURL(const QUrl &url, const QSize &size = QSize(100, 100));
    // The desktop's icon for the file (by its type), never null: the style's generic file or
    // folder icon when the icon theme has none.
    static QIcon workspaceFileIconForURL(const QUrl &url);
};

class MCSImageProcessing
{
public:
    // A new image of the source's size, clipped to a rounded rectangle with `cornerRadius` on
    // both axes; radius 0 gives the source unchanged.
    static QImage imageByCroppingImage(const QImage &image, qreal cornerRadius);
};

} // namespace ferrow
