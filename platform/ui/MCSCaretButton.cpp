#include "MCSCaretButton.h"

#include "core/Dispatch.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace ferrow {

int MCSCaretButton::fittingWidth() const
{
    const int parentWidth = parentWidget() ? parentWidget()->width() : 0;
    QFont titleFont = QApplication::font();
    titleFont.setPointSizeF(15);
    const int titleWidth = int(std::floor(QFontMetricsF(titleFont).horizontalAdvance(text()))) + 12;
    return std::max(0, std::min(parentWidth - 12, titleWidth));
}

void MCSCaretButton::resize()
{
    QPointer<MCSCaretButton> self(this);
    dispatchMain([self]() {
        if (self)
            self->QPushButton::resize(self->fittingWidth(), self->height());
    });
}

void MCSProgressBaseView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(event->rect(), QColor::fromRgbF(0.9, 0.9, 0.9, 0.3));
}

} // namespace ferrow
