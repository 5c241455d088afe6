#include "item-actions/ui/view/MCSHelpPopoverViewController.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ferrow {

void showPopoverAtMaxXEdge(QWidget *popover, QWidget *anchor)
{
    const QPoint edge = anchor->mapToGlobal(QPoint(anchor->width(), anchor->height() / 2));
    popover->move(edge.x(), edge.y() - popover->height() / 2);
    popover->show();
}

MCSHelpPopoverViewController *MCSHelpPopoverViewController::instantiate(QWidget *parent)
{
    return new MCSHelpPopoverViewController(parent);
}

MCSHelpPopoverViewController::MCSHelpPopoverViewController(QWidget *parent)
    : QFrame(parent, Qt::Popup)
    , m_titleLabel(new QLabel(this))
    , m_messageLabel(new QLabel(this))
{
    // The click that closes the popover on its own button must not open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    setFixedSize(contentSize());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    QFont bold = m_titleLabel->font();
    bold.setBold(true);
    m_titleLabel->setFont(bold);
    for (QLabel *label : {m_titleLabel, m_messageLabel}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    layout->addStretch();
}

void MCSHelpPopoverViewController::updateViews()
{
    m_titleLabel->setText(helpTitle);
    m_messageLabel->setText(helpMessage);
}

void MCSHelpPopoverViewController::showRelativeTo(QWidget *anchor)
{
    showPopoverAtMaxXEdge(this, anchor);
}

} // namespace ferrow
