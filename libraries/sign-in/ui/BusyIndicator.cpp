/*
 * Draws a ring of spokes whose brightest one moves a step with each timer tick. The timer runs
 * from setAnimating(true) to setAnimating(false) and the widget is shown and hidden along with it.
 */
#include "BusyIndicator.h"

#include <QPainter>
#include <QTimer>

namespace ferrow {

namespace {
constexpr int spokes = 12;
}

BusyIndicator::BusyIndicator(QWidget *parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    // Twelve steps of 80 ms make one full turn in 960 ms.
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % spokes;
        update();
    });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Keeps its place in layouts while hidden, so that nothing jumps when it starts.
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    hide();
}

void BusyIndicator::setAnimating(bool animating)
{
    if (animating) {
        // Starting a running timer only begins its interval anew. m_step is kept, so repeated
        // calls from a view's refresh do not throw the ring back.
        m_timer->start();
        show();
    } else {
        m_timer->stop();
        hide();
    }
}

bool BusyIndicator::isAnimating() const
{
    return m_timer->isActive();
}

QSize BusyIndicator::sizeHint() const
{
    return {18, 18};
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    QColor color = palette().color(QPalette::WindowText);
    for (int i = 0; i < spokes; ++i) {
        // Steps since the bright head passed spoke i; adding spokes keeps the remainder from going
        // negative. With m_step at 2, spoke 2 has age 0 and alpha 1, spoke 1 has age 1 and alpha
        // about 0.93, and spoke 3 has age 11 and alpha about 0.22.
        const int age = (m_step - i + spokes) % spokes;
        color.setAlphaF(1.0 - age / qreal(spokes) * 0.85);
        QPen pen(color, side / 9.0, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 / spokes * i);
        // The y axis points down, so spoke 0 hangs below the centre and the later ones follow
        // clockwise.
        painter.drawLine(QPointF(0, side * 0.22), QPointF(0, side * 0.45));
        painter.restore();
    }
}

} // namespace ferrow
