/*
 * Offers a link's name for editing, with a delete button beside it, and passes both kinds of user
 * action on as signals. The cell knows neither its row nor the model, so the receiver has to work
 * out which link is meant.
 */
#include "item-actions/ui/view/MCSShareLinkNameTableCellView.h"

#include "support/localization/L10n.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace ferrow {

MCSShareLinkNameTableCellView::MCSShareLinkNameTableCellView(QWidget *parent)
    : QWidget(parent)
    , m_nameTextField(new QLineEdit(this))
    , m_deleteButton(new QToolButton(this))
{
    // The widget lies over a painted table cell, and its own background keeps that from showing
    // through.
    setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    m_nameTextField->setPlaceholderText(L10n::shareLinksTextFieldLinkNamePlaceholder());
    m_deleteButton->setIcon(style()->standardIcon(QStyle::SP_DialogDiscardButton));
    m_deleteButton->setToolTip(L10n::shareLinksButtonDeleteLinkTitle());
    // The button has only an icon, so screen readers need this name.
    m_deleteButton->setAccessibleName(L10n::shareLinksButtonDeleteLinkTitle());
    m_deleteButton->setAutoRaise(true);
    layout->addWidget(m_nameTextField, 1);
    layout->addWidget(m_deleteButton);
    connect(m_nameTextField, &QLineEdit::textEdited, this, &MCSShareLinkNameTableCellView::didChangeValue);
    connect(m_deleteButton, &QToolButton::clicked, this, &MCSShareLinkNameTableCellView::didClickDelete);
}

void MCSShareLinkNameTableCellView::configureViewsWithName(const QString &name)
{
    // setText would put the cursor at the end, even when the text is the same.
    if (m_nameTextField->text() != name)
        m_nameTextField->setText(name);
}

void MCSShareLinkNameTableCellView::setDeleteButtonHidden(bool hidden)
{
    m_deleteButton->setHidden(hidden);
}

} // namespace ferrow
