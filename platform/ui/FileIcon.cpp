#include "FileIcon.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace ferrow {

QImage FileIcon::fileIconImageForURL(const QUrl &url, const QSize &size)
{
    QImageReader reader(url.toLocalFile());
    if (url.isLocalFile() && reader.canRead()) {
        reader.setAutoTransform(true);
        const QSize source = reader.size();
        if (source.isValid())
            reader.setScaledSize(source.scaled(size, Qt::KeepAspectRatio));
        const QImage thumbnail = reader.read();
        if (!thumbnail.isNull()) {
            // Icon mode: the thumbnail centred on a canvas of the requested size.
            QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
            canvas.fill(Qt::transparent);
            QPainter painter(&canvas);
            const QPoint origin((size.width() - thumbnail.width()) / 2, (size.height() - thumbnail.height()) / 2);
            painter.drawImage(origin, thumbnail);
            return canvas;
        }
    }
    return workspaceFileIconForURL(url).pixmap(size).toImage().scaled(size, Qt::KeepAspectRatio,
                                                                       Qt::SmoothTransformation);
}

QIcon FileIcon::workspaceFileIconForURL(const QUrl &url)
{
    const QFileInfo info(url.toLocalFile());
    QFileIconProvider provider;
    QIcon icon = provider.icon(info);
    if (icon.isNull() || icon.availableSizes().isEmpty()) {
        const bool folder = info.isDir();
        icon = QApplication::style()->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    }
    return icon;
}

QImage MCSImageProcessing::imageByCroppingImage(const QImage &image, qreal cornerRadius)
{
    if (image.isNull())
        return image;
    QImage result(image.size(), QImage::Format_ARGB32_Premultiplied);
    result.setDevicePixelRatio(image.devicePixelRatio());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(QPointF(0, 0), image.deviceIndependentSize());
    if (cornerRadius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(bounds, cornerRadius, cornerRadius);
        painter.setClipPath(clip);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    painter.drawImage(bounds, image);
    return result;
}

} // namespace ferrow
