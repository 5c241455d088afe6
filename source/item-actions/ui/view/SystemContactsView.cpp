/*
 * Shows one of three stacked pages, chosen from the model's contacts state: a waiting sign, a line
 * saying there is no address book, or the table. refresh() alone picks the page, once at
 * construction and again at each contactsChanged. The view never starts loading itself. The table
 * keeps the order of the model's rows, so the numbers from selectedRows() serve as indexes into
 * them.
 */
#include "item-actions/ui/view/SystemContactsView.h"

#include "item-actions/viewmodel/AddressBookModel.h"
#include "support/localization/L10n.h"

#include <QHeaderView>
#include <QLabel>
#include <QStackedLayout>
#include <QTableWidget>

namespace ferrow {

SystemContactsView::SystemContactsView(AddressBookModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_stack(new QStackedLayout(this))
    , m_loading(new QLabel(this))
    , m_unavailable(new QLabel(L10n::addressBookLabelNoSystemAddressBook(), this))
    , m_table(new QTableWidget(0, 2, this))
{
    m_loading->setText(QStringLiteral("…"));
    m_loading->setAlignment(Qt::AlignCenter);
    m_unavailable->setTextFormat(Qt::PlainText);
    m_unavailable->setWordWrap(true);
    m_unavailable->setAlignment(Qt::AlignCenter);
    m_unavailable->setMargin(24);
    m_table->setHorizontalHeaderLabels({L10n::addressBookTableviewColumnFamilyName() + QStringLiteral(" / ")
                                            + L10n::addressBookTableviewColumnFirstName(),
                                        L10n::addressBookTableviewColumnMailAddress()});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_unavailable);
    m_stack->addWidget(m_table);
    connect(&m_model, &AddressBookModel::contactsChanged, this, &SystemContactsView::refresh);
    // The model may already have its contacts, in which case no signal need come to fill the view.
    refresh();
}

bool SystemContactsView::showsUnavailable() const
{
    return m_stack->currentWidget() == m_unavailable;
}

void SystemContactsView::refresh()
{
    // Only the loaded state goes on to fill the table; the others switch the page and leave the
    // table's old rows hidden behind it.
    switch (m_model.contactsState()) {
    case AddressBookModel::ContactsState::notLoaded:
    case AddressBookModel::ContactsState::loading:
        m_stack->setCurrentWidget(m_loading);
        return;
    case AddressBookModel::ContactsState::unavailable:
        m_stack->setCurrentWidget(m_unavailable);
        return;
    case AddressBookModel::ContactsState::loaded:
        break;
    }
    const auto &rows = m_model.contactRows();
    // The row count comes first because setItem() needs an existing row; it also drops rows left
    // over from a longer list. The table owns the items and deletes the one a new item replaces.
    m_table->setRowCount(int(rows.size()));
    for (int row = 0; row < int(rows.size()); ++row) {
        m_table->setItem(row, 0, new QTableWidgetItem(rows[size_t(row)].name));
        m_table->setItem(row, 1, new QTableWidgetItem(rows[size_t(row)].email));
    }
    m_stack->setCurrentWidget(m_table);
}

// Holds one row at most, since the table allows a single selection, and is empty when nothing is
// selected.
QList<int> SystemContactsView::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        rows.append(index.row());
    return rows;
}

} // namespace ferrow
