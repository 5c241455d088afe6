/*
 * Shows one centred block, either a busy bar or a text; setState alone switches between them, and
 * the constructor ends with it so that the widgets match the state from the start.
 */
#include "browsing/ui/RecentEventLoadingView.h"

#include "support/localization/L10n.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace ferrow {

RecentEventLoadingView::RecentEventLoadingView(QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(L10n::eventNoRecentEvent(), this))
    , m_progressIndicator(new QProgressBar(this))
{
    setAutoFillBackground(true);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignCenter);
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setFixedWidth(120);
    m_progressIndicator->setRange(0, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch(1);
    layout->addWidget(m_progressIndicator, 0, Qt::AlignCenter);
    layout->addWidget(m_label);
    layout->addStretch(1);
    setState(State::loading);
}

void RecentEventLoadingView::setState(State state, const QString &message)
{
    m_state = state;
    switch (state) {
    case State::loading:
        m_label->hide();
        // A range of 0 to 0 turns the bar into Qt's busy indicator; the other states go back to 0
        // to 1, which isAnimating takes as at rest.
        m_progressIndicator->setRange(0, 0);
        m_progressIndicator->show();
        break;
    case State::empty:
        m_progressIndicator->setRange(0, 1);
        m_progressIndicator->hide();
        m_label->setText(L10n::eventNoRecentEvent());
        m_label->show();
        break;
    case State::failed:
        m_progressIndicator->setRange(0, 1);
        m_progressIndicator->hide();
        m_label->setText(message);
        m_label->show();
        break;
    }
}

bool RecentEventLoadingView::isAnimating() const
{
    // Asks whether the bar would show if this view did, so the answer holds even while the view is
    // off screen.
    return m_progressIndicator->isVisibleTo(const_cast<RecentEventLoadingView *>(this))
           && m_progressIndicator->maximum() == 0;
}

} // namespace ferrow
