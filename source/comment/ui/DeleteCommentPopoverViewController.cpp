/*
 * Lays out the question and its two buttons and passes their clicks on as didSelectOK and
 * didSelectCancel. It neither deletes the comment nor closes the popover: whoever connects to the
 * signals does both.
 */
#include "comment/ui/DeleteCommentPopoverViewController.h"

#include "support/localization/L10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrow {

DeleteCommentPopoverViewController::DeleteCommentPopoverViewController(const MCSComment &comment, QWidget *parent)
    : QWidget(parent)
    , m_comment(comment)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto *label = new QLabel(L10n::commentLabelDeleteThisMessage(), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    auto *buttons = new QHBoxLayout;
    m_cancelButton = new QPushButton(L10n::no(), this);
    m_okButton = new QPushButton(L10n::yes(), this);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_okButton);
    layout->addLayout(buttons);
    // Signal connected to signal: the click is forwarded at once, and its checked argument is
    // dropped.
    connect(m_okButton, &QPushButton::clicked, this, &DeleteCommentPopoverViewController::didSelectOK);
    connect(m_cancelButton, &QPushButton::clicked, this, &DeleteCommentPopoverViewController::didSelectCancel);
}

} // namespace ferrow
