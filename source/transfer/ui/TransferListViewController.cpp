/*
 * Keeps a scrollable column of upload rows in step with the transfer model. Each show takes the
 * direction from the window's controller and reloads the rows; once the view has been shown, the
 * model's rowsChanged signal reloads them too. A reload counts the jobs, adds cells if there are
 * too few, then resets and refills them by index. Cells are kept for reuse, so there may be more
 * of them than rows.
 */
#include "TransferListViewController.h"

#include "transfer/upload/list/TransferListModel.h"
#include "transfer/ui/TransferListCellView.h"
#include "transfer/ui/TransferListWindowController.h"

#include "core/Log.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

FERROW_LOG_TAG("TransferListViewController");

namespace ferrow {

TransferListViewController::TransferListViewController(TransferListModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_transferListTableView(new QScrollArea(this))
{
    auto *rows = new QWidget;
    rows->setBackgroundRole(QPalette::Base);
    rows->setAutoFillBackground(true);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_rows->addStretch();
    m_transferListTableView->setWidget(rows);
    m_transferListTableView->setWidgetResizable(true);
    m_transferListTableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_transferListTableView);
}

TransferListViewController::~TransferListViewController() = default;

void TransferListViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    viewWillAppear();
}

void TransferListViewController::viewWillAppear()
{
    // The window must already belong to its controller when it is first shown, or the program ends
    // here.
    auto *controller = qobject_cast<TransferListWindowController *>(WindowController::controllerOf(window()));
    if (!controller)
        qFatal("this view depends on the TransferListWindowController");
    m_behavior = controller->behavior();
    // Once for the view's life, however often it appears: the rows follow the model, and the
    // model alone acts on a finished job.
    if (!m_observing) {
        m_observing = true;
        connect(&m_model, &TransferListModel::rowsChanged, this, [this] {
            TLOG_INFO(QStringLiteral("rows changed"));
            // Tested when the signal arrives, so this one connection stays right after
            // setBehavior().
            if (m_behavior == TransferBehavior::upload)
                reloadData();
        });
    }
    reloadData();
}

void TransferListViewController::setBehavior(TransferBehavior behavior)
{
    m_behavior = behavior;
    reloadData();
}

int TransferListViewController::numberOfRows() const
{
    return m_rowCount;
}

TransferListCellView *TransferListViewController::cellAt(int row) const
{
    // m_cells never shrinks, so m_rowCount decides which rows exist.
    if (row < 0 || row >= m_rowCount || size_t(row) >= m_cells.size())
        return nullptr;
    TransferListCellView *cell = m_cells[size_t(row)];
    return cell->job() ? cell : nullptr;
}

void TransferListViewController::reloadData()
{
    m_rowCount = m_behavior == TransferBehavior::upload ? m_model.rowCount() : 0;
    while (m_cells.size() < size_t(m_rowCount)) {
        // Made without a parent: inserting it into the layout gives it to the rows widget, and
        // m_cells only points to it. With two cells and the stretch, count() is 3, so the third
        // cell goes in at index 2.
        auto *cell = new TransferListCellView(m_model.queue());
        // Rows are stacked above the stretch that fills the rest of the list.
        m_rows->insertWidget(m_rows->count() - 1, cell);
        m_cells.push_back(cell);
    }
    // Surplus cells are visited too: when three jobs become one, cells 1 and 2 are reset, get no
    // job and are hidden.
    for (size_t row = 0; row < m_cells.size(); ++row) {
        TransferListCellView *cell = m_cells[row];
        cell->prepareForReuse();
        const std::shared_ptr<UploadJob> job = int(row) < m_rowCount ? m_model.job(int(row)) : nullptr;
        if (int(row) < m_rowCount && !job)
            LOG_ERROR(QStringLiteral("can't find job in queue")); // the queue changed since it was counted
        if (job)
            cell->configure(job);
        cell->setDrawUpperSeparator(row > 0);
        cell->setVisible(job != nullptr);
    }
}

} // namespace ferrow
