/*
 * Paints a rounded badge and lets QLabel draw the text over it. The extension is held twice, as a
 * member that decides whether the badge is painted and as the label's text, so change it through
 * setFileExtension() to keep the two in step.
 */
#include "FileExtensionLabel.h"

#include <QPainter>
#include <QPainterPath>

namespace ferrow {

FileExtensionLabel::FileExtensionLabel(QWidget *parent)
    : QLabel(parent)
    , m_fillColor(defaultFillColor())
{
    QFont badgeFont = font();
    badgeFont.setPointSizeF(13.0);
    setFont(badgeFont);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(false);
    setTextInteractionFlags(Qt::NoTextInteraction);
}

QColor FileExtensionLabel::defaultFillColor()
{
    return QColor(0x6E, 0x7F, 0x96);
}

void FileExtensionLabel::setFillColor(const QColor &color)
{
    m_fillColor = color;
    update();
}

void FileExtensionLabel::setFileExtension(const QString &fileExtension)
{
    if (fileExtension == m_fileExtension)
        return;
    m_fileExtension = fileExtension;
    setText(fileExtension);
    update();
}

void FileExtensionLabel::paintEvent(QPaintEvent *event)
{
    if (!m_fileExtension.isEmpty()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath badge;
        badge.addRoundedRect(QRectF(rect()), 4.0, 4.0);
        painter.fillPath(badge, m_fillColor);
    }
    // The painter above has ended with its block, as a widget takes one active painter at a time;
    // drawn last, the text lies on the badge.
    QLabel::paintEvent(event);
}

} // namespace ferrow
