#include "MCSRoundRectLabel.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace ferrow {

MCSRoundRectLabel::MCSRoundRectLabel(QWidget *parent)
    : QLabel(parent)
{
    commonInit();
}

MCSRoundRectLabel::MCSRoundRectLabel(const QString &text, QWidget *parent)
    : QLabel(parent)
{
    commonInit();
    setText(text);
}

void MCSRoundRectLabel::commonInit()
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setAutoFillBackground(false);
    QFont labelFont = font();
    labelFont.setPointSizeF(13);
    setFont(labelFont);
    QPalette labelPalette = palette();
    labelPalette.setColor(QPalette::WindowText, Qt::black);
    setPalette(labelPalette);
    m_borderColor = QColor::fromRgbF(0, 0, 0, 0.75);
    m_fillColor = QColor::fromRgbF(0.5, 0.5, 0.5, 0.5);
    m_needsFillRect = false;
}

void MCSRoundRectLabel::setBorderColor(const QColor &color)
{
    m_borderColor = color;
    update();
}

void MCSRoundRectLabel::setFillColor(const QColor &color)
{
    m_fillColor = color;
    update();
}

QRect MCSRoundRectLabel::badgeRect() const
{
    if (text().isEmpty())
        return {};
    const QFontMetricsF metrics(font());
    const QRectF measured = metrics.boundingRect(QRectF(QPointF(0, 0), QSizeF(size())),
                                                 Qt::AlignLeft | Qt::TextWordWrap, text().toUpper());
    const int badgeWidth = int(std::ceil(measured.width() + font().pointSizeF()));
    const int badgeHeight = int(std::ceil(measured.height()));
    const int x = (alignment() & Qt::AlignHorizontal_Mask) == Qt::AlignLeft ? 0 : width() - badgeWidth;
    return QRect(x, 1, badgeWidth, badgeHeight);
}

void MCSRoundRectLabel::paintEvent(QPaintEvent *event)
{
    if (text().isEmpty()) {
        QLabel::paintEvent(event);
        return;
    }
    const QRect badge = badgeRect();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(badge), 4, 4);
    painter.fillPath(outline, m_fillColor);
    painter.setPen(QPen(m_borderColor, 1));
    painter.drawPath(outline);

    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QRect textRect = badge.adjusted(4, 1, -4, -1).translated(0, -2);
    painter.drawText(textRect, Qt::AlignLeft | Qt::TextWordWrap, text().toUpper());
}

} // namespace ferrow
