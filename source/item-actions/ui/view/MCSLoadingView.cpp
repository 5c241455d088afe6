/*
 * Draws a translucent overlay with a busy indicator, a measured progress bar and a message. The
 * busy indicator is switched through setAnimated, while the other bar and the label are left to
 * the owner through their accessors.
 */
#include "item-actions/ui/view/MCSLoadingView.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace ferrow {

MCSLoadingView::MCSLoadingView(QWidget *parent)
    : MCSDebuggingView(parent)
    , m_progressIndicator(new QProgressBar(this))
    , m_horizontalProgressIndicator(new QProgressBar(this))
    , m_messageLabel(new QLabel(this))
{
    // Light enough that the covered panes still show through.
    setBackgroundColor(QColor(128, 128, 128, 48));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    // A bar without a range is the style's busy indicator.
    m_progressIndicator->setRange(0, 1);
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setFixedWidth(160);
    layout->addWidget(m_progressIndicator, 0, Qt::AlignHCenter);
    // The scale counts in thousandths, so a value of 250 fills a quarter. The bar stays hidden
    // until an owner shows it.
    m_horizontalProgressIndicator->setRange(0, 1000);
    m_horizontalProgressIndicator->setTextVisible(false);
    m_horizontalProgressIndicator->setFixedWidth(240);
    m_horizontalProgressIndicator->hide();
    layout->addWidget(m_horizontalProgressIndicator, 0, Qt::AlignHCenter);
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_messageLabel);
    layout->addStretch();
}

void MCSLoadingView::setupConstraintsOnView(QWidget *view)
{
    setParent(view);
    setGeometry(view->rect());
    // A widget can have only one layout, so an existing one is reused with its own margins; only a
    // new one gets zero margins.
    if (!view->layout()) {
        auto *layout = new QVBoxLayout(view);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    view->layout()->addWidget(this);
}

void MCSLoadingView::setAnimated(bool animated)
{
    m_animated = animated;
    // A range of 0 to 0 makes the bar run as a busy indicator; 0 to 1 stops it.
    m_progressIndicator->setRange(0, animated ? 0 : 1);
}

} // namespace ferrow
