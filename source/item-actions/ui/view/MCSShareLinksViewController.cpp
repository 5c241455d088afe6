/*
 * Shows the share links of a model as a table with an editing widget in each cell, and a button
 * that adds links. Edits go from a cell to the model under the row the cell has at that moment,
 * and the model's signals come back to create or refresh cells. makeCells builds the widgets of a
 * range of rows, and refreshCells only updates those already there. The model is held by reference
 * and must outlive this view.
 */
#include "item-actions/ui/view/MCSShareLinksViewController.h"

#include "item-actions/ui/view/MCSItemMailDownloadLimitCellView.h"
#include "item-actions/ui/view/MCSShareLinkNameTableCellView.h"
#include "item-actions/viewmodel/ShareLinksModel.h"
#include "support/localization/L10n.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace ferrow {

namespace {
constexpr int CellHeight = 36;
}

MCSShareLinksViewController::MCSShareLinksViewController(ShareLinksModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_titleLabel(new QLabel(L10n::shareLinksTitle(), this))
    , m_nameTooltipLabel(new QLabel(L10n::shareLinksTooltipLinkName(), this))
    , m_addLinkButton(new QPushButton(L10n::shareLinksButtonAddLinkTitle(), this))
    , m_tableView(new QTableView(this))
{
    auto *layout = new QVBoxLayout(this);
    QFont bold = m_titleLabel->font();
    bold.setBold(true);
    m_titleLabel->setFont(bold);
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_nameTooltipLabel->setTextFormat(Qt::PlainText);
    m_nameTooltipLabel->setWordWrap(true);
    auto *head = new QHBoxLayout;
    head->addWidget(m_titleLabel, 1);
    head->addWidget(m_addLinkButton);
    layout->addLayout(head);
    layout->addWidget(m_nameTooltipLabel);

    // Setting the model before the connections below lets the table's own slots handle each change
    // first. At a reset it thus drops its old cell widgets before makeCells supplies new ones.
    m_tableView->setModel(&m_model);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    // The cell widgets do the editing, so the table must not open editors of its own over them.
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tableView->verticalHeader()->setDefaultSectionSize(CellHeight);
    m_tableView->horizontalHeader()->setSectionResizeMode(ShareLinksModel::DownloadLimitColumn, QHeaderView::Fixed);
    m_tableView->horizontalHeader()->setSectionResizeMode(ShareLinksModel::LinkNameColumn, QHeaderView::Stretch);
    m_tableView->setColumnWidth(ShareLinksModel::DownloadLimitColumn, 150);
    layout->addWidget(m_tableView, 1);

    connect(m_addLinkButton, &QPushButton::clicked, this, &MCSShareLinksViewController::addLinkAction);
    // The new rows need their widgets before anything can be shown in them. Scrolling to the
    // bottom brings a link added at the end into view, and the refresh then covers the older rows
    // too.
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        makeCells(first, last);
        m_tableView->scrollToBottom();
        refreshCells(0, m_model.rowCount() - 1);
    });
    // The table discards the widgets of removed rows itself, so the remaining ones only need a
    // refresh.
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this, [this] { refreshCells(0, m_model.rowCount() - 1); });
    connect(&m_model, &QAbstractItemModel::modelReset, this, [this] { makeCells(0, m_model.rowCount() - 1); });
    connect(&m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to) { refreshCells(from.row(), to.row()); });
    connect(&m_model, &ShareLinksModel::editModeChanged, this, &MCSShareLinksViewController::applyEditMode);
    // Rows already in the model at this point sent no signal to this view, so their cells are made
    // here.
    makeCells(0, m_model.rowCount() - 1);
    applyEditMode();
}

void MCSShareLinksViewController::addLinkAction()
{
    m_model.addLink();
}

// Compares the cell with each widget in the table, as the cells store no row number. The result is
// -1 when no row holds the cell, and the handlers in makeCells pass it to the model as it is.
int MCSShareLinksViewController::rowOf(QWidget *cell) const
{
    for (int row = 0; row < m_model.rowCount(); ++row) {
        for (int column = 0; column < ShareLinksModel::ColumnCount; ++column) {
            if (m_tableView->indexWidget(m_model.index(row, column)) == cell)
                return row;
        }
    }
    return -1;
}

QWidget *MCSShareLinksViewController::cellAt(int row, int column) const
{
    // Null where the index is invalid or has no widget; refreshCells relies on this to skip such
    // cells.
    return m_tableView->indexWidget(m_model.index(row, column));
}

void MCSShareLinksViewController::makeCells(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        auto *limit = new MCSItemMailDownloadLimitCellView;
        // An opaque background hides what the table paints beneath the widget.
        limit->setAutoFillBackground(true);
        // A cell finds its row when it reports, since rows above it may have gone meanwhile.
        connect(limit, &MCSItemMailDownloadLimitCellView::didChangeValue, this, [this, limit](const std::optional<qint64> &value) {
            m_model.setDownloadLimit(rowOf(limit), value);
        });
        // The table takes ownership of the widget and replaces one already set at this index,
        // which is why the cells are made without a parent.
        m_tableView->setIndexWidget(m_model.index(row, ShareLinksModel::DownloadLimitColumn), limit);

        auto *name = new MCSShareLinkNameTableCellView;
        // A name cell made at row 2 reports row 1 once row 0 has been deleted, because the row is
        // looked up at each signal.
        connect(name, &MCSShareLinkNameTableCellView::didChangeValue, this,
                [this, name](const QString &text) { m_model.setLinkName(rowOf(name), text); });
        connect(name, &MCSShareLinkNameTableCellView::didClickDelete, this, [this, name] { m_model.deleteLink(rowOf(name)); });
        m_tableView->setIndexWidget(m_model.index(row, ShareLinksModel::LinkNameColumn), name);
    }
    // The new widgets are still empty; this fills them and sets the delete buttons for the current
    // mode.
    refreshCells(first, last);
}

void MCSShareLinksViewController::refreshCells(int first, int last)
{
    // The range is cut to the rows that exist: with three rows, a request for -1 to 5 visits 0, 1
    // and 2. An empty model gives a last row of -1, and the loop does not run.
    for (int row = std::max(first, 0); row <= last && row < m_model.rowCount(); ++row) {
        const ShareLinksModel::Link &link = m_model.links()[size_t(row)];
        // A row may not have its widgets yet when the model reports a change; the cast then yields
        // null and the cell is skipped.
        if (auto *limit = qobject_cast<MCSItemMailDownloadLimitCellView *>(cellAt(row, ShareLinksModel::DownloadLimitColumn)))
            limit->configureViewsWithLimit(link.downloadLimit);
        if (auto *name = qobject_cast<MCSShareLinkNameTableCellView *>(cellAt(row, ShareLinksModel::LinkNameColumn))) {
            name->configureViewsWithName(link.name);
            // Links can be deleted only in create mode, the same condition that shows the add
            // button in applyEditMode.
            name->setDeleteButtonHidden(m_model.editMode() != ShareLinksModel::CreateMode);
        }
    }
}

void MCSShareLinksViewController::applyEditMode()
{
    m_addLinkButton->setVisible(m_model.editMode() == ShareLinksModel::CreateMode);
    // The delete buttons sit in the cells, so a change of mode has to reach every row.
    refreshCells(0, m_model.rowCount() - 1);
}

} // namespace ferrow
