/*
 * Stores an optional colour and fills only the region being repainted with it; setting a colour
 * schedules a repaint through update().
 */
#include "item-actions/ui/view/MCSDebuggingView.h"

#include <QPaintEvent>
#include <QPainter>

namespace ferrow {

void MCSDebuggingView::setBackgroundColor(const std::optional<QColor> &color)
{
    m_backgroundColor = color;
    update();
}

void MCSDebuggingView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(event->rect(), m_backgroundColor.value_or(QColor(128, 128, 128, 128)));
}

} // namespace ferrow
