#include "browsing/ui/BrowsingImages.h"

#include <QPainter>
#include <QPainterPath>

namespace ferrow {

namespace {

QPainterPath folderShape(qreal s)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(s * 0.08, s * 0.18, s * 0.38, s * 0.18), s * 0.05, s * 0.05);
    path.addRoundedRect(QRectF(s * 0.08, s * 0.28, s * 0.84, s * 0.56), s * 0.08, s * 0.08);
    return path.simplified();
}

QPainterPath documentShape(qreal s)
{
    QPainterPath path;
    path.moveTo(s * 0.22, s * 0.08);
    path.lineTo(s * 0.62, s * 0.08);
    path.lineTo(s * 0.80, s * 0.26);
    path.lineTo(s * 0.80, s * 0.92);
    path.lineTo(s * 0.22, s * 0.92);
    path.closeSubpath();
    return path;
}

void drawTemplate(QPainter &painter, const QString &name, qreal s, const QColor &tint)
{
    QPen pen(tint, std::max(1.0, s / 14));
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (name == QLatin1String("myfolder")) {
        painter.drawPath(folderShape(s));
        painter.setBrush(tint);
        painter.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.08, s * 0.08);
        painter.drawChord(QRectF(s * 0.34, s * 0.6, s * 0.32, s * 0.24), 0, 180 * 16);
    } else if (name == QLatin1String("archive")) {
        painter.drawRoundedRect(QRectF(s * 0.1, s * 0.16, s * 0.8, s * 0.18), s * 0.04, s * 0.04);
        painter.drawRoundedRect(QRectF(s * 0.16, s * 0.34, s * 0.68, s * 0.5), s * 0.04, s * 0.04);
        painter.drawLine(QPointF(s * 0.4, s * 0.48), QPointF(s * 0.6, s * 0.48));
    } else if (name == QLatin1String("appprojecticon")) {
        painter.drawPath(folderShape(s));
        painter.drawLine(QPointF(s * 0.3, s * 0.56), QPointF(s * 0.7, s * 0.56));
        painter.drawLine(QPointF(s * 0.3, s * 0.7), QPointF(s * 0.58, s * 0.7));
    } else if (name == QLatin1String("search")) {
        painter.drawEllipse(QRectF(s * 0.16, s * 0.16, s * 0.46, s * 0.46));
        painter.drawLine(QPointF(s * 0.56, s * 0.56), QPointF(s * 0.84, s * 0.84));
    } else if (name == QLatin1String("item_mail")) {
        painter.drawRoundedRect(QRectF(s * 0.12, s * 0.24, s * 0.76, s * 0.52), s * 0.05, s * 0.05);
        painter.drawPolyline(QPolygonF({QPointF(s * 0.14, s * 0.28), QPointF(s * 0.5, s * 0.54),
                                        QPointF(s * 0.86, s * 0.28)}));
    } else if (name == QLatin1String("recents")) {
        painter.drawEllipse(QRectF(s * 0.14, s * 0.14, s * 0.72, s * 0.72));
        painter.drawPolyline(QPolygonF({QPointF(s * 0.5, s * 0.28), QPointF(s * 0.5, s * 0.5),
                                        QPointF(s * 0.66, s * 0.6)}));
    } else if (name == QLatin1String("account")) {
        painter.drawEllipse(QRectF(s * 0.34, s * 0.14, s * 0.32, s * 0.32));
        painter.drawArc(QRectF(s * 0.18, s * 0.52, s * 0.64, s * 0.6), 0, 180 * 16);
    }
}

void drawColoured(QPainter &painter, const QString &name, qreal s)
{
    painter.setPen(Qt::NoPen);
    if (name == QLatin1String("avatar_placeholder")) {
        painter.setBrush(QColor(0xd5, 0xd8, 0xdc));
        painter.drawEllipse(QRectF(0, 0, s, s));
        painter.setBrush(QColor(0xf4, 0xf5, 0xf6));
        painter.drawEllipse(QRectF(s * 0.34, s * 0.18, s * 0.32, s * 0.32));
        QPainterPath clip;
        clip.addEllipse(QRectF(0, 0, s, s));
        painter.setClipPath(clip);
        painter.drawEllipse(QRectF(s * 0.16, s * 0.56, s * 0.68, s * 0.6));
    } else if (name == QLatin1String("thumbnail_placeholder")) {
        painter.setBrush(QColor(0xe8, 0xea, 0xed));
        painter.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.08, s * 0.08);
    } else if (name == QLatin1String("file")) {
        painter.setBrush(QColor(0xfa, 0xfa, 0xfa));
        painter.setPen(QPen(QColor(0xa0, 0xa6, 0xad), std::max(1.0, s / 32)));
        painter.drawPath(documentShape(s));
        painter.setBrush(QColor(0xd8, 0xdc, 0xe0));
        painter.drawPolygon(QPolygonF({QPointF(s * 0.62, s * 0.08), QPointF(s * 0.62, s * 0.26),
                                       QPointF(s * 0.80, s * 0.26)}));
    } else if (name == QLatin1String("folder")) {
        painter.setBrush(QColor(0x6c, 0xa8, 0xe6));
        painter.drawPath(folderShape(s));
    }
}

bool isTemplate(const QString &name)
{
    static const QStringList names{QStringLiteral("myfolder"), QStringLiteral("archive"),
                                   QStringLiteral("appprojecticon"), QStringLiteral("search"),
                                   QStringLiteral("item_mail"), QStringLiteral("recents"), QStringLiteral("account")};
    return names.contains(name);
}

bool isKnown(const QString &name)
{
    static const QStringList coloured{QStringLiteral("avatar_placeholder"), QStringLiteral("thumbnail_placeholder"),
                                      QStringLiteral("file"), QStringLiteral("folder")};
    return isTemplate(name) || coloured.contains(name);
}

} // namespace

QImage BrowsingImages::image(const QString &name, int size, const QColor &tint)
{
    if (!isKnown(name) || size <= 0)
        return {};
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isTemplate(name))
        drawTemplate(painter, name, size, tint);
    else
        drawColoured(painter, name, size);
    return image;
}

QIcon BrowsingImages::icon(const QString &name, const QColor &tint)
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) {
        const QImage drawn = image(name, size, tint);
        if (drawn.isNull())
            return {};
        icon.addPixmap(QPixmap::fromImage(drawn));
    }
    return icon;
}

} // namespace ferrow
