#include "browsing/ui/Popover.h"

#include "support/ui/PopoverPlacement.h"

#include <QMouseEvent>
#include <QVBoxLayout>

namespace ferrow {

Popover::Popover(QWidget *parent)
    : QFrame(parent, Qt::Popup)
{
    setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
}

void Popover::setContentViewController(QWidget *content)
{
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        content->setParent(this);
        layout()->addWidget(content);
    }
}

void Popover::setContentSize(const QSize &size)
{
    m_contentSize = size;
    resize(size + QSize(2, 2));
}

void Popover::showRelativeTo(QWidget *anchor)
{
    m_anchor = anchor;
    resize(m_contentSize + QSize(2, 2));
    showPopover(this, anchor, PopoverEdge::below);
}

void Popover::performClose()
{
    close();
}

void Popover::mousePressEvent(QMouseEvent *event)
{
    // A press outside: on the anchor it must not reach the button again, or it would reopen us.
    if (!rect().contains(event->position().toPoint()) && m_anchor
        && m_anchor->rect().contains(m_anchor->mapFromGlobal(event->globalPosition().toPoint())))
        setAttribute(Qt::WA_NoMouseReplay);
    QFrame::mousePressEvent(event);
}

void Popover::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    Q_EMIT popoverDidClose();
}

} // namespace ferrow
