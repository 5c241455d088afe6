#include "browsing/ui/FooterPlaceholderView.h"

#include <QPainter>
#include <QPaintEvent>

namespace ferrow {

FooterPlaceholderView::FooterPlaceholderView(QWidget *parent)
    : QWidget(parent)
{
}

void FooterPlaceholderView::setDrawHorizontalLine(bool draw)
{
    m_drawHorizontalLine = draw;
    update();
}

void FooterPlaceholderView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (!m_drawHorizontalLine)
        return;
    QPainter painter(this);
    painter.setClipRect(event->rect());
    painter.fillRect(QRect(0, 0, event->rect().right() + 1, 1), palette().color(QPalette::Mid));
}

} // namespace ferrow
