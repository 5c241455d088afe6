/*
 * Lists the files of one folder download with their results, in a window that can be filled again
 * for another job. showWindow() with steps hands them to the view controller, whose rowsChanged
 * signal leads to reloadData(), which rebuilds the table from the controller's rows.
 */
#include "downloader/ui/FolderDownloadDetailWindowController.h"

#include "downloader/ui/FolderDownloadDetailCellView.h"
#include "support/localization/L10n.h"

#include "core/Log.h"

#include <QListWidget>
#include <QVBoxLayout>

FERROW_LOG_TAG("FolderDownloadDetailWindowController");

namespace ferrow {

FolderDownloadDetailWindowController::FolderDownloadDetailWindowController(QObject *parent)
    : WindowController(parent)
{
    auto *window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(L10n::downloadDetailWindowTitle());
    window->resize(560, 420);
    window->setMinimumSize(360, 240);

    m_table = new QListWidget(window);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setFocusPolicy(Qt::NoFocus);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);

    setWindow(window, true);
    // The table is filled only through this signal, so the window starts without rows.
    connect(&m_viewController, &FolderDownloadDetailViewController::rowsChanged, this,
            &FolderDownloadDetailWindowController::reloadData);
}

FolderDownloadDetailWindowController::~FolderDownloadDetailWindowController() = default;

FolderDownloadDetailWindowController *FolderDownloadDetailWindowController::instantiate()
{
    // Made without a parent, so no parent object will delete it.
    return new FolderDownloadDetailWindowController();
}

void FolderDownloadDetailWindowController::showWindow(const FolderDownloadSteps &steps)
{
    TLOG_DEBUG(QStringLiteral("showWindow"));
    // The steps go in before the window is shown; the other order could show the former job's rows
    // for a moment.
    m_viewController.setSteps(steps);
    // Calls the base class's overload without arguments. The using declaration in the class keeps
    // it visible beside the overload defined here.
    showWindow();
}

int FolderDownloadDetailWindowController::numberOfRows() const
{
    return m_table->count();
}

FolderDownloadDetailCellView *FolderDownloadDetailWindowController::cellAt(int row) const
{
    QListWidgetItem *item = m_table->item(row);
    // Null for a row out of range or an item without a cell.
    return item ? qobject_cast<FolderDownloadDetailCellView *>(m_table->itemWidget(item)) : nullptr;
}

void FolderDownloadDetailWindowController::reloadData()
{
    m_table->clear();
    const int rows = m_viewController.numberOfRows();
    for (int row = 0; row < rows; ++row) {
        auto *item = new QListWidgetItem(m_table);
        auto *cell = new FolderDownloadDetailCellView;
        // The lines separate rows, so the first one has none above it.
        cell->setDrawUpperSeparator(row > 0);
        cell->configure(m_viewController.row(row));
        item->setSizeHint(QSize(0, FolderDownloadDetailViewController::RowHeight));
        // The table owns the cell from here on and deletes it when the rows are cleared.
        m_table->setItemWidget(item, cell);
    }
}

} // namespace ferrow
