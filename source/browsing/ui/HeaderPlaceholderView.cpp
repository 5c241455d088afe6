#include "browsing/ui/HeaderPlaceholderView.h"

#include <QPainter>
#include <QPaintEvent>

namespace ferrow {

HeaderPlaceholderView::HeaderPlaceholderView(QWidget *parent)
    : QWidget(parent)
{
}

void HeaderPlaceholderView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setClipRect(event->rect());
    painter.fillRect(QRect(0, height() - 1, event->rect().right() + 1, 1), palette().color(QPalette::Mid));
}

} // namespace ferrow
