/*
 * Lays out one recipient as three stacked labels with a flat delete button to their right. The
 * cell keeps no row number: configureViewsWithAddress reads the given model row, and the button
 * only emits didClickDeleteButton, leaving it to the receiver to find the row and remove it.
 */
#include "item-actions/ui/view/MCSItemMailDestinationCellView.h"

#include "item-actions/viewmodel/ItemMailDestinationsModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace ferrow {

MCSItemMailDestinationCellView::MCSItemMailDestinationCellView(QWidget *parent)
    : QWidget(parent)
    , m_emailLabel(new QLabel(this))
    , m_companyLabel(new QLabel(this))
    , m_nameLabel(new QLabel(this))
    , m_deleteButton(new QToolButton(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    QFont bold = m_emailLabel->font();
    bold.setBold(true);
    m_emailLabel->setFont(bold);
    for (QLabel *label : {m_emailLabel, m_companyLabel, m_nameLabel}) {
        // Plain text shows angle brackets in an entry as they are instead of reading them as
        // markup.
        label->setTextFormat(Qt::PlainText);
        // With the Ignored policy the text's own width does not count, so a long address is cut at
        // the label's edge instead of pushing the delete button out of the column.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(label);
    }
    layout->addLayout(texts, 1);
    m_deleteButton->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    m_deleteButton->setAutoRaise(true);
    layout->addWidget(m_deleteButton, 0, Qt::AlignVCenter);
    connect(m_deleteButton, &QToolButton::clicked, this, &MCSItemMailDestinationCellView::didClickDeleteButton);
    resetValues();
}

void MCSItemMailDestinationCellView::resetValues()
{
    m_emailLabel->clear();
    m_companyLabel->clear();
    m_nameLabel->clear();
}

void MCSItemMailDestinationCellView::configureViewsWithAddress(const ItemMailDestinationsModel &model, int row)
{
    // The texts all come from the address column's index, told apart by role.
    const QModelIndex index = model.index(row, ItemMailDestinationsModel::MailAddressColumn);
    m_emailLabel->setText(index.data().toString());
    m_companyLabel->setText(index.data(ItemMailDestinationsModel::CompanyRole).toString());
    m_nameLabel->setText(index.data(ItemMailDestinationsModel::NameRole).toString());
    setToolTip(index.data(Qt::ToolTipRole).toString());
}

} // namespace ferrow
