/*
 * Fills a list from a view model and lays a loading, empty or failure view over it. instantiate
 * builds the pane and starts the load; each stateChanged then runs stateDidChange, which picks
 * what is visible and has reloadData rebuild the rows when needed. A selection goes the other way:
 * selectionDidChange marks the cells and passes the row number to the view model. Both sides count
 * rows alike, so list rows must stay in the view model's order.
 */
#include "browsing/ui/RecentEventsViewController.h"

#include "browsing/ui/RecentEventCellView.h"
#include "browsing/ui/RecentEventLoadingView.h"

#include "support/ui/FerrowTableRowView.h"

#include <QListWidget>
#include <QStackedLayout>

namespace ferrow {

RecentEventsViewController *RecentEventsViewController::instantiate(std::shared_ptr<LocalItemOpening> opener,
                                                                    QWidget *parent)
{
    auto *controller = new RecentEventsViewController(std::move(opener), parent);
    // The load starts after the constructor has connected stateChanged, so that no change it
    // causes is missed.
    controller->m_viewModel->loadEvents();
    return controller;
}

RecentEventsViewController::RecentEventsViewController(std::shared_ptr<LocalItemOpening> opener, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(new RecentEventsViewModel(std::move(opener), this))
    , m_tableView(new QListWidget(this))
    , m_loadingView(new RecentEventLoadingView(this))
{
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tableView->setFrameShape(QFrame::NoFrame);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The overlay lies over the list; both fill the pane.
    auto *layout = new QStackedLayout(this);
    layout->setStackingMode(QStackedLayout::StackAll);
    layout->addWidget(m_loadingView);
    layout->addWidget(m_tableView);
    connect(m_viewModel, &RecentEventsViewModel::stateChanged, this, &RecentEventsViewController::stateDidChange);
    connect(m_tableView, &QListWidget::itemSelectionChanged, this, &RecentEventsViewController::selectionDidChange);
    stateDidChange();
}

RecentEventCellView *RecentEventsViewController::cellAt(int row) const
{
    QListWidgetItem *item = m_tableView->item(row);
    QWidget *rowView = item ? m_tableView->itemWidget(item) : nullptr;
    return rowView ? rowView->findChild<RecentEventCellView *>() : nullptr;
}

void RecentEventsViewController::stateDidChange()
{
    const bool listShown = !m_viewModel->isListHidden();
    m_tableView->setVisible(listShown);
    switch (m_viewModel->overlay()) {
    case RecentEventsViewModel::Overlay::none:
        m_loadingView->hide();
        break;
    case RecentEventsViewModel::Overlay::loading:
        m_loadingView->setState(RecentEventLoadingView::State::loading);
        m_loadingView->show();
        m_loadingView->raise();
        break;
    case RecentEventsViewModel::Overlay::empty:
        m_loadingView->setState(RecentEventLoadingView::State::empty);
        m_loadingView->show();
        m_loadingView->raise();
        break;
    case RecentEventsViewModel::Overlay::failed:
        m_loadingView->setState(RecentEventLoadingView::State::failed, m_viewModel->failureMessage());
        m_loadingView->show();
        m_loadingView->raise();
        break;
    }
    // Rows are refilled only when the counts differ: an emptied list and 20 loaded events give 0
    // != 20 and a rebuild, while a further signal with 20 on both sides leaves the rows and their
    // selection alone.
    if (m_viewModel->state() == RecentEventsViewModel::State::completed && m_tableView->count() != m_viewModel->numberOfRows())
        reloadData();
    if (m_viewModel->state() == RecentEventsViewModel::State::loading)
        reloadData();
}

void RecentEventsViewController::reloadData()
{
    // Clearing a list that has a selected row emits itemSelectionChanged; the flag keeps that from
    // reaching the view model as row -1.
    m_reloading = true;
    m_tableView->clear();
    for (int row = 0; row < m_viewModel->numberOfRows(); ++row) {
        auto *item = new QListWidgetItem(m_tableView);
        item->setSizeHint(QSize(0, RecentEventCellView::RowHeight));
        // A row that may not be selected stays enabled, so it is not greyed out, but its number is
        // not passed to selectRow.
        item->setFlags(m_viewModel->shouldSelectRow(row) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled);
        // Each row draws its separator above itself, but the first.
        auto *rowView = new FerrowTableRowView;
        rowView->setDrawUpperSeparator(row > 0);
        auto *cell = new RecentEventCellView(rowView);
        cell->setEvent(m_viewModel->eventAt(row));
        cell->updateEvent();
        auto *rowLayout = new QStackedLayout(rowView);
        rowLayout->addWidget(cell);
        // The list owns the row view from here and deletes it with the item; cellAt finds the cell
        // as its child.
        m_tableView->setItemWidget(item, rowView);
    }
    m_reloading = false;
}

void RecentEventsViewController::selectionDidChange()
{
    if (m_reloading)
        return;
    // All cells are visited, since the one that lost the selection must drop its emphasis too.
    for (int row = 0; row < m_tableView->count(); ++row) {
        if (auto *cell = cellAt(row))
            cell->setEmphasized(m_tableView->item(row)->isSelected());
    }
    const QList<QListWidgetItem *> selected = m_tableView->selectedItems();
    m_viewModel->selectRow(selected.isEmpty() ? -1 : m_tableView->row(selected.first()));
}

} // namespace ferrow
