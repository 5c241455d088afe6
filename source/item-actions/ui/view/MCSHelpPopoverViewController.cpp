/*
 * Builds a fixed-size popup frame with a bold title above a wrapped message. The caller gets one
 * from instantiate, sets helpTitle and helpMessage, calls updateViews to copy them into the
 * labels, then opens it with showRelativeTo. Changing the strings alone changes nothing on screen.
 */
#include "item-actions/ui/view/MCSHelpPopoverViewController.h"

#include "support/ui/PopoverPlacement.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ferrow {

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
    // Closing destroys the object, so a pointer kept by the caller dangles afterwards and a
    // further showing needs a new instance.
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
    showPopover(this, anchor, PopoverEdge::right);
}

} // namespace ferrow
