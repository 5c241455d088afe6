/*
 * Shows a DirectItemMailProgressList as a scrolling column of cells, with an empty view stacked
 * over it. The list's rowsChanged() signal leads to rebuildRows(), which replaces all cells and
 * then lets updateEmptyView() colour them. The empty view appears only when a caller asks for it
 * through updateEmptyView(true); a rebuild can keep or hide it but does not bring it up.
 */
#include "DirectItemMailProgressViewController.h"

#include "DirectItemMailProgressTableCellView.h"

#include "support/localization/L10n.h"

#include <QLabel>
#include <QPalette>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace ferrow {

DirectItemMailProgressViewController *DirectItemMailProgressViewController::instantiate(MCSDirectItemMailManager &manager,
                                                                                        std::shared_ptr<Clock> clock,
                                                                                        QWidget *parent)
{
    return new DirectItemMailProgressViewController(manager, std::move(clock), parent);
}

// m_rows starts without a parent; the scroll area takes ownership of it in setWidget().
DirectItemMailProgressViewController::DirectItemMailProgressViewController(MCSDirectItemMailManager &manager,
                                                                           std::shared_ptr<Clock> clock, QWidget *parent)
    : QWidget(parent)
    , m_list(new DirectItemMailProgressList(manager, std::move(clock), this))
    , m_tableView(new QScrollArea(this))
    , m_rows(new QWidget)
    , m_rowsLayout(new QVBoxLayout(m_rows))
    , m_emptyView(new QWidget(this))
    , m_emptyLabel(new QLabel(m_emptyView))
{
    auto *stack = new QStackedLayout(this);
    // StackAll leaves the visibility of both pages alone, so showing and hiding the empty view is
    // up to updateEmptyView().
    stack->setStackingMode(QStackedLayout::StackAll);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    // The stretch stays last and takes the spare height, which keeps a few rows at the top instead
    // of spread out.
    m_rowsLayout->addStretch(1);
    m_tableView->setWidget(m_rows);
    m_tableView->setWidgetResizable(true);
    m_tableView->setFrameShape(QFrame::NoFrame);
    auto *emptyLayout = new QVBoxLayout(m_emptyView);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setText(L10n::menuPopoverItemMailEmpty());
    emptyLayout->addWidget(m_emptyLabel);
    m_emptyView->setAutoFillBackground(true);
    m_emptyView->hide();
    stack->addWidget(m_tableView);
    stack->addWidget(m_emptyView);
    connect(m_list, &DirectItemMailProgressList::rowsChanged, this, [this] {
        rebuildRows();
        // Rows that come while the empty view shows take its place.
        if (!m_list->isEmpty() && isEmptyViewShown())
            updateEmptyView(false);
    });
    rebuildRows();
}

void DirectItemMailProgressViewController::updateEmptyView(bool isEmpty)
{
    QPalette palette = m_rows->palette();
    palette.setColor(QPalette::Window, isEmpty ? palette.color(QPalette::Button) : QColor(Qt::white));
    m_rows->setPalette(palette);
    m_rows->setAutoFillBackground(true);
    for (int i = 0; i < m_cells.size(); ++i) {
        // With the empty view up the cells do not paint their background. Otherwise rows 0, 2, 4
        // are white and rows 1, 3, 5 take the alternate colour.
        m_cells[i]->setAutoFillBackground(!isEmpty);
        QPalette cell = m_cells[i]->palette();
        cell.setColor(QPalette::Window, (!isEmpty && i % 2 == 1) ? palette.color(QPalette::AlternateBase) : QColor(Qt::white));
        m_cells[i]->setPalette(cell);
    }
    m_emptyView->setVisible(isEmpty);
    if (isEmpty)
        m_emptyView->raise();
}

bool DirectItemMailProgressViewController::isEmptyViewShown() const
{
    // isVisible() would be false as long as the window around it is closed; isHidden() tells what
    // was set on the view itself, so the answer holds before the first showing too.
    return !m_emptyView->isHidden();
}

void DirectItemMailProgressViewController::reloadData()
{
    // The cells are not touched here; they follow when the list emits rowsChanged().
    m_list->reload();
}

DirectItemMailProgressTableCellView *DirectItemMailProgressViewController::cellView(int row) const
{
    // Null for an index out of range. The pointer is good only until the next rebuild, which
    // deletes the cells.
    return row >= 0 && row < m_cells.size() ? m_cells[row] : nullptr;
}

void DirectItemMailProgressViewController::rebuildRows()
{
    // Deleting a cell also takes it out of the layout, so only the stretch is left. The list may
    // have destroyed the old rows already; the cells hold them through guarded pointers.
    qDeleteAll(m_cells);
    m_cells.clear();
    for (int i = 0; i < m_list->rowCount(); ++i) {
        auto *cell = new DirectItemMailProgressTableCellView(m_rows);
        cell->configure(m_list->row(i));
        // Inserting at the row's index puts the cell before the stretch: with three rows the cells
        // sit at 0 to 2 and the stretch at 3.
        m_rowsLayout->insertWidget(i, cell);
        m_cells.append(cell);
    }
    // Runs on every rebuild because new cells have no colours yet. An empty list with the empty
    // view hidden leaves it hidden.
    updateEmptyView(isEmptyViewShown() && m_list->isEmpty());
}

} // namespace ferrow
