/*
 * Shows one destination row's language in a two-entry popup and reports the user's choice as a
 * language string. The number stored with each entry, not its title or position, links the model's
 * strings to the popup.
 */
#include "item-actions/ui/view/MCSItemMailLangCellView.h"

#include "item-actions/viewmodel/ItemMailDestinationsModel.h"
#include "support/localization/L10n.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QSignalBlocker>

namespace ferrow {

MCSItemMailLangCellView::MCSItemMailLangCellView(QWidget *parent)
    : QWidget(parent)
    , m_popupButton(new QComboBox(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->addWidget(m_popupButton);
    m_popupButton->addItem(L10n::itemMailLanguageJa(), 0);
    m_popupButton->addItem(L10n::itemMailLanguageEn(), 1);
    // Qt emits activated for a choice by the user and not for setCurrentIndex, so filling the cell
    // from the model reports nothing.
    connect(m_popupButton, &QComboBox::activated, this, [this] { Q_EMIT didChangeValue(selectedValue()); });
}

void MCSItemMailLangCellView::configureViewsWithAddress(const ItemMailDestinationsModel &model, int row)
{
    const QString lang = model.index(row, ItemMailDestinationsModel::LangColumn).data(ItemMailDestinationsModel::ValueRole).toString();
    const QSignalBlocker blocker(m_popupButton);
    // A language other than English, an empty one included, selects the entry tagged 0.
    m_popupButton->setCurrentIndex(m_popupButton->findData(lang == ItemMailDestinationsModel::English ? 1 : 0));
}

QString MCSItemMailLangCellView::selectedValue() const
{
    return m_popupButton->currentData().toInt() == 1 ? ItemMailDestinationsModel::English : ItemMailDestinationsModel::Japanese;
}

} // namespace ferrow
