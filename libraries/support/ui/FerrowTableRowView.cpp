/*
 * Keeps one flag for the line along the row's top and repaints when it changes; painting adds a
 * strip one pixel high across the full width.
 */
#include "FerrowTableRowView.h"

#include <QPainter>

namespace ferrow {

FerrowTableRowView::FerrowTableRowView(QWidget *parent)
    : QWidget(parent)
{
}

void FerrowTableRowView::setDrawUpperSeparator(bool draw)
{
    // Setting the same value again costs no repaint.
    if (draw == m_drawUpperSeparator)
        return;
    m_drawUpperSeparator = draw;
    update();
}

void FerrowTableRowView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (m_drawUpperSeparator) {
        QPainter painter(this);
        // The grid colour of item views.
        painter.fillRect(QRect(0, 0, width(), 1), palette().color(QPalette::Mid));
    }
}

} // namespace ferrow
