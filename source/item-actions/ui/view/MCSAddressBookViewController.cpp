/*
 * Shows an AddressBookModel as a source list beside two stacked tables and turns the user's input
 * into calls on that model. Choosing a source, typing in the search field and pressing reload go
 * to the model; its contentChanged signal leads to reloadRows, which copies the addresses and
 * groups into two item models, and contentTypeChanged picks the table on top. Filtering is thus
 * left to the model, and the tables hold copies. The model is kept by reference, so it must
 * outlive this widget.
 */
#include "item-actions/ui/view/MCSAddressBookViewController.h"

#include "item-actions/viewmodel/AddressBookModel.h"
#include "support/localization/L10n.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace ferrow {

namespace {

// Both tables share this set-up and differ in the selection mode: one address at a time, but
// several groups.
QTableView *makeTable(QStandardItemModel *rows, QAbstractItemView::SelectionMode mode, QWidget *parent)
{
    auto *table = new QTableView(parent);
    table->setModel(rows);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(mode);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

// A missing value becomes an empty cell, so a row keeps its full number of columns. The item model
// owns the returned item once it is appended.
QStandardItem *cell(const std::optional<QString> &text)
{
    auto *item = new QStandardItem(text.value_or(QString()));
    item->setEditable(false);
    return item;
}

QStyle::StandardPixmap iconOf(const QString &name)
{
    if (name == QLatin1String("user"))
        return QStyle::SP_DirHomeIcon;
    if (name == QLatin1String("group"))
        return QStyle::SP_DirIcon;
    // Names other than the two above end here, an empty name included.
    return QStyle::SP_FileDialogDetailedView;
}

} // namespace

MCSAddressBookViewController::MCSAddressBookViewController(AddressBookModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_searchField(new QLineEdit(this))
    , m_reloadButton(new QToolButton(this))
    , m_splitView(new QSplitter(Qt::Horizontal, this))
    , m_sourceTableView(new QListWidget(m_splitView))
    , m_splitViewRight(new QStackedWidget(m_splitView))
    , m_addressRows(new QStandardItemModel(0, 4, this))
    , m_groupRows(new QStandardItemModel(0, 2, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    m_searchField->setPlaceholderText(L10n::addressBookTextfieldSearchPlaceholder());
    m_searchField->setClearButtonEnabled(true);
    m_reloadButton->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    m_reloadButton->setToolTip(L10n::addressBookButtonReload());
    bar->addWidget(m_searchField, 1);
    bar->addWidget(m_reloadButton);
    layout->addLayout(bar);
    layout->addWidget(m_splitView, 1);

    for (const AddressBookModel::Source &source : m_model.sources())
        new QListWidgetItem(style()->standardIcon(iconOf(source.icon)), source.title, m_sourceTableView);
    // The divider stays between 100 and 200 points from the left; the right side takes the rest.
    m_sourceTableView->setMinimumWidth(100);
    m_sourceTableView->setMaximumWidth(200);
    m_splitView->setChildrenCollapsible(false);
    // Being created with the splitter as parent already put both panes into it, in the order the
    // class declares them: index 0 is the list, index 1 the stack. Reordering those members would
    // swap the two factors.
    m_splitView->setStretchFactor(0, 0);
    m_splitView->setStretchFactor(1, 1);
    m_splitView->setSizes({140, 460});

    m_addressRows->setHorizontalHeaderLabels({L10n::addressBookTableviewColumnFamilyName(), L10n::addressBookTableviewColumnFirstName(),
                                              L10n::addressBookTableviewColumnMailAddress(), L10n::addressBookTableviewColumnDepartment()});
    m_groupRows->setHorizontalHeaderLabels({L10n::addressBookTableviewColumnGroup(), L10n::addressBookTableviewColumnMember()});
    m_addressTableView = makeTable(m_addressRows, QAbstractItemView::SingleSelection, m_splitViewRight);
    m_addressGroupsTableView = makeTable(m_groupRows, QAbstractItemView::ExtendedSelection, m_splitViewRight);
    // The first widget added becomes the stack's current one, so the address table shows until
    // contentTypeChanged says otherwise.
    m_splitViewRight->addWidget(m_addressTableView);
    m_splitViewRight->addWidget(m_addressGroupsTableView);

    {
        // The pane starts with the entries; choosing a source is the user's.
        const QSignalBlocker blocker(m_sourceTableView);
        m_sourceTableView->setCurrentRow(AddressBookModel::AddressBookEntries);
    }
    connect(m_sourceTableView, &QListWidget::currentRowChanged, &m_model, &AddressBookModel::selectSource);
    connect(m_searchField, &QLineEdit::textChanged, &m_model, &AddressBookModel::setFilterText);
    connect(m_reloadButton, &QToolButton::clicked, &m_model, &AddressBookModel::reload);
    connect(&m_model, &AddressBookModel::contentChanged, this, &MCSAddressBookViewController::reloadRows);
    connect(&m_model, &AddressBookModel::contentTypeChanged, this, &MCSAddressBookViewController::showContentType);
    // Fills the tables with what the model already holds. Both tables must exist by now, because
    // reloadRows resizes their columns.
    reloadRows();
}

void MCSAddressBookViewController::showContentType(int contentType)
{
    // Content types other than Groups show the address table.
    m_splitViewRight->setCurrentWidget(contentType == AddressBookModel::Groups ? m_addressGroupsTableView : m_addressTableView);
}

void MCSAddressBookViewController::reloadRows()
{
    // Removing the rows, unlike clear(), keeps the header labels set in the constructor. The
    // selection goes with the rows.
    m_addressRows->removeRows(0, m_addressRows->rowCount());
    for (const MCSAddress &address : m_model.addresses())
        m_addressRows->appendRow({cell(address.familyName()), cell(address.firstName()), cell(address.email()), cell(address.department())});
    m_groupRows->removeRows(0, m_groupRows->rowCount());
    for (const MCSAddressGroup &group : m_model.addressGroups())
        m_groupRows->appendRow({cell(group.name()), cell(group.firstName())});
    // Each column as wide as what it shows, so that an e-mail address is never cut for a column
    // that is mostly empty; the last one still takes what room is left.
    m_addressTableView->resizeColumnsToContents();
    m_addressGroupsTableView->resizeColumnsToContents();
}

QList<int> MCSAddressBookViewController::selectedRows() const
{
    // A row number is a position in the model's address or group list as reloadRows last copied
    // it, since rows are appended in list order.
    const QTableView *table = m_model.selectedContentType() == AddressBookModel::Groups ? m_addressGroupsTableView : m_addressTableView;
    QList<int> rows;
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        rows.append(index.row());
    return rows;
}

} // namespace ferrow
