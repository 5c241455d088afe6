/*
 * Maps an optional download limit to a three-entry combo box and back, using the tag stored as
 * each entry's data. A row's limit comes in through configureViewsWithAddress, which passes it to
 * configureViewsWithLimit; the user's choice goes out through didChangeValue.
 */
#include "item-actions/ui/view/MCSItemMailDownloadLimitCellView.h"

#include "item-actions/viewmodel/ItemMailDestinationsModel.h"
#include "support/localization/L10n.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QSignalBlocker>

namespace ferrow {

MCSItemMailDownloadLimitCellView::MCSItemMailDownloadLimitCellView(QWidget *parent)
    : QWidget(parent)
    , m_popupButton(new QComboBox(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->addWidget(m_popupButton);
    m_popupButton->addItem(L10n::itemMailDownloadLimitUnlmited(), UnlimitedTag);
    m_popupButton->addItem(L10n::itemMailDownloadLimitOnlyOnce(), 1);
    m_popupButton->addItem(L10n::itemMailDownloadLimitLmited(), 0);
    // activated fires for the user's choice, not for setCurrentIndex, so loading a row does not
    // report a change.
    connect(m_popupButton, &QComboBox::activated, this, [this] { Q_EMIT didChangeValue(selectedValue()); });
}

void MCSItemMailDownloadLimitCellView::configureViewsWithAddress(const ItemMailDestinationsModel &model, int row)
{
    const QVariant limit =
        model.index(row, ItemMailDestinationsModel::DownloadLimitColumn).data(ItemMailDestinationsModel::ValueRole);
    configureViewsWithLimit(limit.isValid() ? std::optional<qint64>(limit.toLongLong()) : std::nullopt);
}

void MCSItemMailDownloadLimitCellView::configureViewsWithLimit(const std::optional<qint64> &limit)
{
    if (limit && *limit != 0 && *limit != 1)
        return; // no entry of the menu stands for it
    // The check above ran on the full 64-bit number, so the cast only meets 0 or 1. A limit of 100
    // was turned away there and cannot be mistaken for the unlimited tag.
    const int tag = limit ? int(*limit) : UnlimitedTag;
    const int index = m_popupButton->findData(tag);
    if (index < 0)
        return;
    const QSignalBlocker blocker(m_popupButton);
    m_popupButton->setCurrentIndex(index);
}

std::optional<qint64> MCSItemMailDownloadLimitCellView::selectedValue() const
{
    const int tag = m_popupButton->currentData().toInt();
    return tag == UnlimitedTag ? std::nullopt : std::optional<qint64>(tag);
}

} // namespace ferrow
