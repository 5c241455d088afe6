/*
 * Lays out a wrapping notice that takes the spare width, followed by the cancel and send buttons.
 * It does no sending itself: clicks are passed on as didCancel and didClickSendButton for the
 * receiver to act on.
 */
#include "item-actions/ui/view/MCSItemMailFooterViewController.h"

#include "support/localization/L10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace ferrow {

MCSItemMailFooterViewController::MCSItemMailFooterViewController(QWidget *parent)
    : QWidget(parent)
    , m_attentionLabel(new QLabel(L10n::itemMailLabelSendingItemMailTakeTime(), this))
    , m_cancelButton(new QPushButton(L10n::cancel(), this))
    , m_sendButton(new QPushButton(L10n::itemMailWindowFooterButtonSend(), this))
{
    auto *layout = new QHBoxLayout(this);
    m_attentionLabel->setTextFormat(Qt::PlainText);
    m_attentionLabel->setWordWrap(true);
    layout->addWidget(m_attentionLabel, 1);
    layout->addWidget(m_cancelButton);
    layout->addWidget(m_sendButton);
    // In a QDialog the default button is the one the Return key presses when no other push button
    // has the focus.
    m_sendButton->setDefault(true);
    connect(m_sendButton, &QPushButton::clicked, this, &MCSItemMailFooterViewController::didClickSendButton);
    connect(m_cancelButton, &QPushButton::clicked, this, &MCSItemMailFooterViewController::didCancel);
}

} // namespace ferrow
