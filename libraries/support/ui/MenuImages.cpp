/*
 * Paints icons in code from a table of colour, letter and shape. A request looks in the cache
 * first, then in the table; a name found there is drawn at five sizes into one icon, which is
 * stored for later requests. The cache is shared by all callers and changed without a lock, so
 * calls belong on the main thread, where QPixmap is used.
 */
#include "support/ui/MenuImages.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ferrow {

namespace {

struct Artwork
{
    QColor fill;
    QString glyph;
    bool folderTab;
};

QPixmap draw(const Artwork &art, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPainterPath body;
    if (art.folderTab) {
        // A folder: a tab on the upper left above a rounded body.
        body.addRoundedRect(QRectF(s * 0.06, s * 0.14, s * 0.42, s * 0.2), s * 0.06, s * 0.06);
        body.addRoundedRect(QRectF(s * 0.06, s * 0.24, s * 0.88, s * 0.64), s * 0.1, s * 0.1);
    } else {
        body.addRoundedRect(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84), s * 0.18, s * 0.18);
    }
    // The tab (down to 0.34 of the size) overlaps the body (from 0.24). simplified() merges them
    // into one outline; the default odd-even fill would leave the overlap as a hole.
    painter.fillPath(body.simplified(), art.fill);
    QFont font = painter.font();
    font.setBold(true);
    // A 16 pixel icon gets a letter of int(7.36) = 7 pixels.
    font.setPixelSize(qMax(6, int(s * 0.46)));
    painter.setFont(font);
    painter.setPen(Qt::white);
    // A folder's letter is centred on its body, leaving out the tab.
    const QRectF glyphBox = art.folderTab ? QRectF(0, s * 0.24, s, s * 0.64) : QRectF(0, 0, s, s);
    painter.drawText(glyphBox, Qt::AlignCenter, art.glyph);
    return pixmap;
}

} // namespace

QIcon MenuImages::image(const QString &name)
{
    static QHash<QString, QIcon> cache;
    const auto cached = cache.constFind(name);
    if (cached != cache.constEnd())
        return *cached;

    static const QHash<QString, Artwork> artwork = {
        {QStringLiteral("menu_archive"), {QColor(0x8a, 0x6d, 0x3b), QStringLiteral("A"), false}},
        {QStringLiteral("menuMyfolder"), {QColor(0x2e, 0x8b, 0x57), QStringLiteral("M"), true}},
        {QStringLiteral("menuProject"), {QColor(0x3a, 0x6e, 0xc8), QStringLiteral("P"), true}},
        {QStringLiteral("VORTA_logo"), {QColor(0xc8, 0x3a, 0x5a), QStringLiteral("V"), false}},
        {QStringLiteral("AppIcon"), {QColor(0x1f, 0x5f, 0xa8), QStringLiteral("F"), false}},
    };
    const auto art = artwork.constFind(name);
    if (art == artwork.constEnd())
        return QIcon();
    QIcon icon;
    for (int size : {16, 22, 32, 48, 64})
        icon.addPixmap(draw(*art, size));
    cache.insert(name, icon);
    return icon;
}

} // namespace ferrow
